/*
 * Clears a source's rows out of folders excluded by path or by name. prune_excluded_folders
 * gathers the source, the excluded names and the stored dirs, folders_to_prune turns them into one
 * list without touching the database, and each folder on it is then deleted in turn. Deleted rows
 * raise library_dirty, which the ticker turns into a "library-changed" event.
 */
#include "indexer/prune_excluded.hpp"

#include <algorithm>
#include <string_view>

#include "db/scanned_files.hpp"
#include "db/sources.hpp"
#include "indexer/source_ops.hpp"
#include "indexer/walk_filter.hpp"

namespace vesk::indexer {

std::vector<std::string> folders_to_prune(std::span<const std::string> excluded_dirs,
                                          std::span<const std::string> stored_dirs,
                                          std::span<const std::string> excluded_names) {
    std::vector<std::string> folders(excluded_dirs.begin(), excluded_dirs.end());
    if (!excluded_names.empty()) {
        for (const std::string& dir : stored_dirs) {
            // The first component from the root whose name is excluded: the walk would
            // not have entered it, so everything from there down is unwanted.
            std::size_t start = 0;
            while (start < dir.size()) {
                // Without a further "/" find gives npos, cut here to the size, so the last
                // component is checked too.
                const std::size_t slash = std::min(dir.find('/', start), dir.size());
                const std::string_view component(dir.data() + start, slash - start);
                if (!component.empty() && matches_excluded_name(component, excluded_names)) {
                    folders.emplace_back(dir.substr(0, slash));
                    break;
                }
                start = slash + 1;
            }
        }
    }
    // std::unique drops only neighbouring repeats, so the sort must come first.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

void prune_excluded_folders(IndexerShared& shared, std::int64_t source_id) {
    auto source = db::source_for_scan(*shared.db, source_id);
    if (!source || !*source)
        return;
    const auto names = load_excluded_folder_names(shared);
    std::vector<std::string> dirs;
    // A failed read counts as no dirs, so the folders excluded by path are still cleared.
    if (!names.empty())
        dirs = db::source_dirs(*shared.db, source_id).value_or(std::vector<std::string>{});
    for (const auto& folder : folders_to_prune((*source)->excluded, dirs, names)) {
        auto deleted = db::delete_samples_in_dir(*shared.db, source_id, folder);
        // A failed delete is passed over and the next folder still gets its turn.
        if (deleted && *deleted > 0)
            shared.library_dirty.store(true);
    }
}

}  // namespace vesk::indexer
