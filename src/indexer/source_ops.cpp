/*
 * Carries out changes to the library's sources and exclusions in two steps: the database is
 * changed on the calling thread, then a message asks the scan thread to bring the rows in line
 * with the disk. The order matters, because the scan reads the stored state when it runs, not when
 * the message is sent. Folder arguments are first brought to one normal form, so that later
 * comparisons can work on plain text. Changes that show in the library also raise the shared dirty
 * flags.
 */
#include "indexer/source_ops.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "base/json/writer.hpp"
#include "db/analysis_queue.hpp"
#include "db/library_db.hpp"
#include "db/scanned_files.hpp"
#include "db/settings.hpp"
#include "db/sources.hpp"
#include "db/unicode_text.hpp"
#include "indexer/folder_watcher.hpp"
#include "indexer/job_queue.hpp"
#include "indexer/scan_thread.hpp"
#include "records/midi_settings.hpp"

namespace vesk::indexer {

namespace fs = std::filesystem;

namespace {

// Changes only the bytes A to Z, whatever the locale, so the bytes of non-ASCII letters pass
// unchanged and such letters still differ by case.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool contains_ignoring_ascii_case(std::span<const std::string> list, std::string_view name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& s) { return equal_ignoring_ascii_case(s, name); });
}

// The min turns "not found" into the end of the text, so the last part is taken like the others.
// For "Drums//Kicks/" the slashes at 5, 6 and 12 give "Drums", nothing and "Kicks"; start is then
// 13, the size, and one more round adds nothing.
std::vector<std::string> split_dir(std::string_view dir) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= dir.size()) {
        const std::size_t slash = std::min(dir.find('/', start), dir.size());
        if (slash > start)
            parts.emplace_back(dir.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The folder itself or one of its ancestors is in `excluded`.
bool already_excluded(std::span<const std::string> excluded, std::string_view dir) {
    // The slash test keeps a mere common prefix from matching: "Drums" covers "Drums/Kicks" but
    // not "Drums2", whose character at index 5 is "2". The size test before it keeps that index in
    // range. Case counts here, unlike in the excluded folder names.
    return std::any_of(excluded.begin(), excluded.end(), [&](const std::string& e) {
        return dir == e || (dir.size() > e.size() && dir.starts_with(e) && dir[e.size()] == '/');
    });
}

// Keeps two failures apart: a database error is passed on as it is, and a missing row becomes
// kFolderNotInLibrary.
base::Result<records::Source> find_source(IndexerShared& shared, std::int64_t source_id) {
    VESK_TRY_ASSIGN(auto source, db::source_for_scan(*shared.db, source_id));
    if (!source)
        return base::fail(std::string(kFolderNotInLibrary));
    return std::move(*source);
}

}  // namespace

// Leading slashes vanish with the empty parts, so "/Drums" becomes "Drums". A ".." is refused
// wherever it stands, even in "Drums/../Kicks", which would stay inside the source.
base::Result<std::string> normalize_relative_dir(std::string_view dir) {
    const auto parts = split_dir(dir);
    if (parts.empty())
        return base::fail(std::string(kFolderOutsideLibrary));
    std::string joined;
    for (const auto& part : parts) {
        if (part == "." || part == "..")
            return base::fail(std::string(kFolderOutsideLibrary));
        if (!joined.empty())
            joined += '/';
        joined += part;
    }
    return joined;
}

void queue_source_scan(IndexerShared& shared, std::int64_t source_id) {
    send_scan_message(shared, scan::Source{source_id});
}

void scan_all_sources(IndexerShared& shared) {
    // Only the ids: counting every source's rows here would hold the start-up up.
    auto ids = db::visible_source_ids(*shared.db);
    if (!ids)
        return;
    for (const std::int64_t id : *ids)
        queue_source_scan(shared, id);
}

void queue_pending_jobs(IndexerShared& shared, std::optional<std::int64_t> source_id) {
    if (auto jobs = db::pending_analysis_jobs(*shared.db, source_id))
        queue_analysis_jobs(shared, *jobs);
}

base::Result<std::int64_t> add_source(IndexerShared& shared, std::string_view path,
                                      std::span<const std::string> excluded_dirs) {
    // status() follows links: a link to a folder is that folder, a link to a file or
    // to nothing is refused like the file or the missing path.
    std::error_code ec;
    // With the error code a failed lookup does not throw; its status is no directory, so the path
    // is refused here as well.
    if (path.empty() || !fs::is_directory(fs::status(fs::path(path), ec)))
        return base::fail(std::string(path) + " is not a folder");
    VESK_TRY_ASSIGN(const std::int64_t id, db::add_source_row(*shared.db, path));
    // The exclusions are stored before the scan is queued below, so the walk already finds them in
    // the source's row.
    for (const auto& dir : excluded_dirs) {
        auto clean = normalize_relative_dir(dir);
        if (!clean)
            continue;
        VESK_TRY(db::set_dir_excluded_rows(*shared.db, id, *clean, true));
        VESK_TRY(db::delete_samples_in_dir(*shared.db, id, *clean));
    }
    queue_source_scan(shared, id);
    return id;
}

base::Result<void> remove_library_source(IndexerShared& shared, std::int64_t source_id) {
    // The row goes first, the watcher second. A scan that is walking this source when
    // it is removed may start a watcher for it; that side looks for the row again
    // under the watchers lock before keeping it, so either it finds the row gone or
    // this removal takes its watcher out. A failed delete keeps the source watched.
    VESK_TRY(db::delete_source(*shared.db, source_id));
    // Declared outside the locked block, so that the watcher is taken out under the lock but
    // stopped after its release.
    std::shared_ptr<FolderWatcher> watcher;
    {
        std::lock_guard lock(shared.watchers_mu);
        if (auto it = shared.watchers.find(source_id); it != shared.watchers.end()) {
            watcher = std::move(it->second);
            shared.watchers.erase(it);
        }
    }
    if (watcher)
        watcher->stop();
    shared.library_dirty.store(true);
    shared.progress_dirty.store(true);
    return {};
}

base::Result<void> exclude_folder(IndexerShared& shared, std::int64_t source_id,
                                  std::string_view dir) {
    VESK_TRY_ASSIGN(const std::string folder, normalize_relative_dir(dir));
    VESK_TRY_ASSIGN(const records::Source source, find_source(shared, source_id));
    // With "Drums" excluded, both "Drums" and "Drums/Kicks" return here, with no write, no message
    // and no dirty flag.
    if (already_excluded(source.excluded, folder))
        return {};
    VESK_TRY(db::set_dir_excluded_rows(*shared.db, source_id, folder, true));
    VESK_TRY(db::delete_samples_in_dir(*shared.db, source_id, folder));
    send_scan_message(shared, scan::Prune{source_id});
    shared.library_dirty.store(true);
    shared.progress_dirty.store(true);
    return {};
}

base::Result<void> include_folder(IndexerShared& shared, std::int64_t source_id,
                                  std::string_view dir) {
    VESK_TRY_ASSIGN(const std::string folder, normalize_relative_dir(dir));
    VESK_TRY_ASSIGN(const records::Source source, find_source(shared, source_id));
    VESK_TRY(db::set_dir_excluded_rows(*shared.db, source_id, folder, false));
    // The scan message carries full paths, so the relative folder is joined to the source's root
    // part by part.
    fs::path full(source.path);
    for (const auto& part : split_dir(folder))
        full /= part;
    // A prune could only delete rows; finding the folder's files again takes a look at the disk,
    // and a Paths message limits that to this folder.
    send_scan_message(shared, scan::Paths{{std::move(full)}, source_id});
    return {};
}

std::vector<std::string> load_excluded_folder_names(IndexerShared& shared) {
    return records::load_excluded_folder_names(
        [&](std::string_view key) { return db::get_setting(*shared.db, key); });
}

// Keeps the order and the first spelling of each name: from " Cache ", "cache", "a/b" and "**"
// only "Cache" is left. The asterisk test drops a name in which no other character is found.
std::vector<std::string> clean_excluded_folder_names(std::span<const std::string> names) {
    std::vector<std::string> kept;
    for (const auto& raw : names) {
        const std::string_view name = db::text::trim_white(raw);
        if (name.empty() || name.find_first_of("/\\") != std::string_view::npos
            || name.find_first_not_of('*') == std::string_view::npos)
            continue;
        if (contains_ignoring_ascii_case(kept, name))
            continue;
        kept.emplace_back(name);
    }
    return kept;
}

base::Result<std::vector<std::string>> set_excluded_folder_names(
    IndexerShared& shared, std::span<const std::string> names) {
    std::vector<std::string> cleaned = clean_excluded_folder_names(names);
    // Read before the setting is overwritten below; afterwards the old and new lists would be the
    // same and no change would be found.
    const std::vector<std::string> previous = load_excluded_folder_names(shared);

    std::optional<std::string> text;
    // An empty list leaves text unset, which deletes the setting instead of storing an empty
    // array.
    if (!cleaned.empty()) {
        json::Writer w;
        w.strings(cleaned);
        text = w.take();
    }
    VESK_TRY(db::set_setting(*shared.db, records::kExcludedFolderNamesKey, text));

    // Both comparisons ignore ASCII case, as the cleaning does, so changing "cache" to "Cache"
    // stores the new spelling but counts as neither added nor removed and queues no scan.
    const bool added = std::any_of(cleaned.begin(), cleaned.end(), [&](const std::string& n) {
        return !contains_ignoring_ascii_case(previous, n);
    });
    const bool removed = std::any_of(previous.begin(), previous.end(), [&](const std::string& n) {
        return !contains_ignoring_ascii_case(cleaned, n);
    });

    VESK_TRY_ASSIGN(const auto sources, db::load_sources(*shared.db));
    for (const auto& source : sources) {
        // An offline source needs no message: check_sources_online queues a full rescan once its
        // folder is back.
        if (!source.online)
            continue;
        // A full rescan drops rows under newly excluded folders as vanished and finds
        // the files under folders no longer excluded; a prune only does the first.
        if (removed)
            send_scan_message(shared, scan::Source{source.id});
        else if (added)
            send_scan_message(shared, scan::Prune{source.id});
    }
    shared.library_dirty.store(true);
    return cleaned;
}

}  // namespace vesk::indexer
