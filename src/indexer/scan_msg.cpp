/*
 * Reads the source id from whichever alternative a message holds, which requires a source_id field
 * in each.
 */
#include "indexer/scan_msg.hpp"

namespace vesk::indexer {

std::int64_t scan_msg_source(const ScanMsg& msg) {
    return std::visit([](const auto& m) { return m.source_id; }, msg);
}

}  // namespace vesk::indexer
