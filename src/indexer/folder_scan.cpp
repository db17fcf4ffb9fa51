/*
 * Brings the stored rows of a source, or of one folder or file in it, in line with the disk. The
 * walk starts from the rows already known and crosses off each file it meets: unchanged ones are
 * left alone, while new and changed ones are collected and written in batches. Rows not crossed
 * off at the end are deleted, unless the root changed during the walk or their place could not be
 * read. Counters and dirty flags in the shared state tell other threads about progress.
 */
#include "indexer/folder_scan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/diagnostics.hpp"
#include "db/library_db.hpp"
#include "db/settings.hpp"
#include "db/sources.hpp"
#include "decode/supported_audio.hpp"
#include "indexer/relative_path.hpp"
#include "indexer/storage_space.hpp"
#include "indexer/utf8.hpp"
#include "indexer/walk_filter.hpp"
#include "midi/midi_path.hpp"
#include "records/midi_settings.hpp"

namespace vesk::indexer {

namespace fs = std::filesystem;

namespace {

// Changes only A to Z, so the bytes of other UTF-8 characters stay intact whatever the locale.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Equality matters for single unreadable entries, the slash for folders: /s/Drums covers
// /s/Drums/Snare.wav but not /s/Drums2/Clap.wav.
bool under(const std::string& path, const std::string& folder) {
    return path == folder
           || (path.size() > folder.size() && path.starts_with(folder)
               && path[folder.size()] == '/');
}

}  // namespace

// Leaves the batch empty whether or not the write succeeded, so the walk can go on filling the
// same vector. The report counts the rows handed over, not those stored.
void flush_scan_batch(IndexerShared& shared, const records::Source& source,
                      std::vector<db::ScannedFile>& batch, ScanReport& report) {
    if (batch.empty())
        return;
    report.batches.push_back(batch.size());
    if (auto stored = db::upsert_scanned_samples(*shared.db, source.id, source.name, batch);
        !stored) {
        // Files that found no space are listed again later; others are dropped.
        if (!lacks_space(stored.error()) || keep_unlisted(shared, source.id, batch))
            base::diag("failed to index files: ", stored.error().message);
    } else {
        end_space_pause(shared);  // there is space again
    }
    batch.clear();
    shared.library_dirty.store(true);
    shared.progress_dirty.store(true);
}

ScanReport walk_source_folder(IndexerShared& shared, const records::Source& source,
                              const fs::path& root, const fs::path& scope,
                              std::string_view scope_dir, const ScanOptions& options) {
    ScanReport report;
    // Paired with the decrement at the end; a return added in between would leave the scan counted
    // as running.
    shared.scanning.fetch_add(1);
    shared.progress_dirty.store(true);
    db::Db& db = *shared.db;

    // Taken before the walk: a root that is replaced meanwhile (a drive unplugged,
    // an empty mount point left behind) is not the folder these rows came from.
    const auto root_before = readable_folder(root);

    // Limits the known rows to the part being walked. Without it, rows elsewhere in the source
    // would never be crossed off and would be deleted as gone.
    std::optional<db::PathScope> db_scope;
    if (!scope_dir.empty())
        db_scope = db::PathScope{scope.string(), std::string(scope_dir)};
    // If the rows can't be read the map is empty: nothing is deleted, and files are handed over
    // without a row id.
    auto existing = db::source_file_rows(db, source.id, db_scope)
                        .value_or(std::unordered_map<std::string, db::StoredFileRow>{});

    const auto excluded_names = records::load_excluded_folder_names(
        [&](std::string_view key) { return db::get_setting(db, key); });

    std::vector<db::ScannedFile> batch;
    std::vector<std::pair<std::int64_t, std::int64_t>> created_times;

    WalkOptions walk;
    walk.open_dir = options.open_dir;
    walk.skip = [&](const WalkEntry& entry) {
        return walk_entry_filter({entry.path, entry.depth, entry.info.kind == EntryKind::Directory},
                                 root, source.excluded, excluded_names);
    };
    walk.visit = [&](const WalkEntry& entry) {
        // Only regular files are ever opened: a fifo or device named "x.wav" would
        // block or never end.
        if (entry.info.kind != EntryKind::Regular)
            return;
        const std::string path = entry.path.string();
        if (!decode::is_supported_audio(entry.path) && !midi::is_midi_path(path))
            return;
        // The path is the row's key and how the file is opened again; a name that is
        // not UTF-8 cannot be stored so that it still leads to the file.
        if (!is_valid_utf8(path))
            return;
        const std::int64_t created = entry.info.birth.value_or(entry.info.mtime);
        std::optional<std::int64_t> existing_id;
        if (auto it = existing.find(path); it != existing.end()) {
            // Copied, because the erase on the next line ends the life of the map's entry.
            const db::StoredFileRow row = it->second;
            existing.erase(it);
            // Contents are not compared. The same size with a different mtime counts as changed,
            // and the file is handed over again under its old row id.
            if (row.size == entry.info.size && row.mtime == entry.info.mtime) {
                ++report.unchanged;
                // An unchanged file is not written again, so a row without a created time gets it
                // through this separate list.
                if (!row.created)
                    created_times.emplace_back(row.id, created);
                return;
            }
            existing_id = row.id;
        }
        // "Kick.WAV" is stored as name "Kick" and ext "wav": the dot is cut off before lowering.
        batch.push_back(db::ScannedFile{
            .created = created,
            .existing_id = existing_id,
            .path = path,
            .dir = relative_dir(root, entry.path),
            .name = entry.path.stem().string(),
            .ext = ascii_lower(
                entry.path.extension().string().substr(entry.path.has_extension() ? 1 : 0)),
            .size = entry.info.size,
            .mtime = entry.info.mtime,
        });
        shared.found.fetch_add(1);
        if (batch.size() >= kScanBatchRows)
            flush_scan_batch(shared, source, batch, report);
    };
    const WalkReport walked = walk_folder(scope, walk);
    // Writes the last, partly filled batch; the visitor only flushes full ones.
    flush_scan_batch(shared, source, batch, report);

    if (!created_times.empty()) {
        if (auto stored = db::store_created_times(db, created_times); stored)
            shared.library_dirty.store(true);
        else
            base::diag("failed to store created times: ", stored.error().message);
    }

    // Asked again before anything is deleted: if the root was replaced during the walk, files
    // would seem missing that merely went out of reach.
    const auto root_after = readable_folder(root);
    if (!root_before || root_after != root_before) {
        report.root_lost = true;
        if (db::set_source_online(db, source.id, false))
            shared.library_dirty.store(true);
    } else {
        // Rows below folders that could not be listed, and of entries that could not
        // be read, were not looked at: they stay.
        std::vector<std::string> unlisted;
        for (const auto& folder : walked.unlisted)
            unlisted.push_back(folder.string());
        for (const auto& entry : walked.unreadable)
            unlisted.push_back(entry.string());
        std::vector<std::int64_t> gone;
        // What is left was not met by the walk. That includes files still on disk that the filter
        // now skips, so excluding a folder removes its rows here.
        for (const auto& [path, row] : existing) {
            bool keep = false;
            for (const auto& folder : unlisted)
                if (under(path, folder)) {
                    keep = true;
                    break;
                }
            if (keep)
                ++report.spared;
            else
                gone.push_back(row.id);
        }
        if (!gone.empty()) {
            (void)db::delete_samples(db, gone);
            report.deleted = gone.size();
            shared.library_dirty.store(true);
        }
    }

    shared.scanning.fetch_sub(1);
    shared.progress_dirty.store(true);
    return report;
}

}  // namespace vesk::indexer
