/*
 * Reads a command's id list as distinct ids in the order sent, and writes id lists as JSON.
 * ids_arg prefers the integers already kept from reading the call and otherwise parses the
 * argument; both ways end in keep_first_of_each.
 */
#include "commands/id_lists.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/writer.hpp"

namespace vesk::commands {

namespace {

// Leaves the first of each id, in order. A sorted copy rather than a hash set: 8 bytes
// and a bit an id at most, however many ids are distinct.
void keep_first_of_each(std::vector<std::int64_t>& ids) {
    if (ids.size() < 2)
        return;
    std::vector<std::int64_t> distinct(ids);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.size() == ids.size())
        return;
    std::vector<bool> placed(distinct.size(), false);
    std::size_t kept = 0;
    // For 5, 3, 5 `distinct` is 3, 5: the first 5 marks place 1, 3 marks place 0 and the last 5 is
    // skipped, leaving 5, 3. `kept` never passes the reading position, so writing in place is
    // sound.
    for (const std::int64_t id : ids) {
        const auto at = static_cast<std::size_t>(
            std::lower_bound(distinct.begin(), distinct.end(), id) - distinct.begin());
        if (!placed[at]) {
            placed[at] = true;
            ids[kept++] = id;
        }
    }
    ids.resize(kept);
    ids.shrink_to_fit();
}

}  // namespace

base::Result<std::vector<std::int64_t>> ids_arg(const shell::CommandContext& ctx,
                                                std::string_view key) {
    std::vector<std::int64_t> ids;
    if (auto kept = ctx.take_integer_list(key)) {
        ids = std::move(*kept);
        // list_arg checks the bound itself; this path bypasses it.
        if (ids.size() > kSampleIds.most)
            return base::fail(std::string(kSampleIds.refusal));
    } else {
        VESK_TRY_ASSIGN(ids, list_arg(ctx, key, kSampleIds, json::read_i64));
    }
    keep_first_of_each(ids);
    return ids;
}

std::string ids_json(const std::vector<std::int64_t>& ids) {
    json::Writer w;
    w.begin_array();
    for (const std::int64_t id : ids)
        w.integer(id);
    w.end_array();
    return w.take();
}

}  // namespace vesk::commands
