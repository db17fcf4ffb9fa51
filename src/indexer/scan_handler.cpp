/*
 * Sends each scan message to the function for its type, chosen at compile time for every
 * alternative of the variant and at run time by the one the message holds.
 */
#include "indexer/scan_handler.hpp"

#include <type_traits>
#include <variant>

#include "indexer/changed_paths.hpp"
#include "indexer/prune_excluded.hpp"
#include "indexer/source_online.hpp"

namespace vesk::indexer {

void handle_scan_message(IndexerShared& shared, const ScanMsg& msg) {
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            // The last branch takes every type not named above it, so a new alternative with a
            // source_id would compile and be pruned.
            if constexpr (std::is_same_v<M, scan::Source>)
                refresh_source(shared, m.source_id);
            else if constexpr (std::is_same_v<M, scan::Paths>)
                scan_changed_paths(shared, m.source_id, m.paths);
            else
                prune_excluded_folders(shared, m.source_id);
        },
        msg);
}

}  // namespace vesk::indexer
