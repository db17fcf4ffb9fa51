/*
 * Turns a batch of reported paths into folder walks, row deletions or an offline source. Nested
 * reports are first folded into their outermost folder; each path left is made relative to the
 * root, looked up on disk and checked against the exclusion rules. What exists is walked, and what
 * is missing loses its rows only while the root is still online. Losing the root ends the whole
 * batch.
 */
#include "indexer/changed_paths.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "db/scanned_files.hpp"
#include "db/settings.hpp"
#include "db/sources.hpp"
#include "decode/supported_audio.hpp"
#include "indexer/folder_scan.hpp"
#include "indexer/relative_path.hpp"
#include "indexer/source_online.hpp"
#include "indexer/walk_filter.hpp"
#include "midi/midi_path.hpp"
#include "records/midi_settings.hpp"

namespace vesk::indexer {

namespace fs = std::filesystem;

namespace {

// Compares whole components, so the folder must be used up before the first difference: /s/Drums2
// is not under /s/Drums, while a path counts as under itself.
bool is_at_or_under(const fs::path& path, const fs::path& folder) {
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

// Tries the parts between slashes until one passes. Empty parts are skipped, so a test may read
// the first character; an empty path has no parts and gives false.
template <class F>
bool any_component(std::string_view rel, F&& test) {
    std::size_t start = 0;
    while (start <= rel.size()) {
        const std::size_t slash = std::min(rel.find('/', start), rel.size());
        const std::string_view part = rel.substr(start, slash - start);
        if (!part.empty() && test(part))
            return true;
        start = slash + 1;
    }
    return false;
}

// The slash check keeps siblings apart: excluding "Drums" covers "Drums/Kick.wav", but
// "Drums2/Clap.wav" has a '2' at index 5 and stays.
bool in_excluded_dir(const std::string& rel, const std::vector<std::string>& excluded) {
    return std::any_of(excluded.begin(), excluded.end(), [&](const std::string& dir) {
        return rel == dir
               || (rel.size() > dir.size() && rel.starts_with(dir) && rel[dir.size()] == '/');
    });
}

bool is_indexed_kind(const fs::path& path) {
    return decode::is_supported_audio(path) || midi::is_midi_path(path.string());
}

}  // namespace

std::vector<fs::path> outermost_paths(std::vector<fs::path> paths) {
    // Paths sort by component, not as plain text: /s/a, /s/a/x, /s/a-b. As text, /s/a-b would come
    // between the first two, and comparing with only the last kept path would miss that /s/a/x
    // lies in /s/a.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::vector<fs::path> kept;
    for (auto& path : paths)
        // Sorted order puts a folder right before what lies in it.
        if (kept.empty() || !is_at_or_under(path, kept.back()))
            kept.push_back(std::move(path));
    return kept;
}

void scan_changed_paths(IndexerShared& shared, std::int64_t source_id,
                        std::vector<fs::path> paths) {
    const auto found = db::source_for_scan(*shared.db, source_id);
    if (!found || !*found)
        return;
    const records::Source& source = **found;
    const fs::path root = source.path;
    const auto excluded_names = records::load_excluded_folder_names(
        [&](std::string_view key) { return db::get_setting(*shared.db, key); });

    // Whether the source's folder is still the one its rows came from, asked once:
    // without it nothing is "gone", only out of reach.
    std::optional<bool> root_there;
    auto root_online = [&] {
        if (!root_there)
            root_there = source_root_online(root, source.count);
        return *root_there;
    };

    for (const fs::path& path : outermost_paths(std::move(paths))) {
        const auto rel = relative_path(root, path);
        if (!rel)
            continue;
        // An empty relative path is the root itself; reports below it were already folded into it.
        if (rel->empty()) {
            // A lost event queue, an unmount, the folder gone, moved or back.
            if (!root_online()) {
                take_source_offline(shared, source_id);
                return;
            }
            if (walk_source_folder(shared, source, root, root, "").root_lost) {
                take_source_offline(shared, source_id);
                return;
            }
            continue;
        }

        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        // Saved at once, before a later call can overwrite errno.
        const int error = exists ? 0 : errno;
        // Excluded names apply to folders, so a file's own name is cut off: "Drums/Kick.wav"
        // leaves "Drums", "Kick.wav" leaves nothing. A missing path has no type to ask for, so
        // there the extension decides.
        std::string folder_part = *rel;
        if ((exists && !S_ISDIR(st.st_mode)) || is_indexed_kind(path)) {
            const auto slash = rel->rfind('/');
            folder_part = slash == std::string::npos ? "" : rel->substr(0, slash);
        }
        if (any_component(*rel, [](std::string_view part) { return part.front() == '.'; }))
            continue;
        if (in_excluded_dir(*rel, source.excluded))
            continue;
        if (!excluded_names.empty() && any_component(folder_part, [&](std::string_view part) {
                return matches_excluded_name(part, excluded_names);
            }))
            continue;

        if (!exists) {
            // Only "no such file" means gone; a failing disk, a dead share or a loop
            // says nothing about the files.
            if (error != ENOENT && error != ENOTDIR)
                continue;
            if (!root_online()) {
                take_source_offline(shared, source_id);
                return;
            }
            // One scope serves a deleted file and a deleted folder with the rows below it, since
            // the disk can no longer tell which it was.
            const auto deleted = db::delete_samples_in_scope(*shared.db, source_id,
                                                             db::PathScope{path.string(), *rel});
            if (deleted && *deleted > 0)
                shared.library_dirty.store(true);
            continue;
        }
        // Only folders and regular files of the kinds indexed: a pipe or a device
        // named like a sample is never opened.
        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && is_indexed_kind(path))) {
            // The scope may be a single file as well as a folder.
            if (walk_source_folder(shared, source, root, path, *rel).root_lost) {
                take_source_offline(shared, source_id);
                return;
            }
        }
    }
}

}  // namespace vesk::indexer
