/*
 * Answers two questions about a sample id from its database row: the stored path, or the reason it
 * can't be used, and the category, where failures become none.
 */
#include "commands/sample_lookups.hpp"

#include "db/sample_paths.hpp"
#include "db/sample_rows.hpp"

namespace vesk::commands {

base::Result<std::filesystem::path> resolve_sample_path(const shell::AppState& state,
                                                        std::int64_t id) {
    VESK_TRY_ASSIGN(auto row, db::sample_path_and_online(*state.db, id));
    if (!row)
        return base::fail("Sample not found");
    if (!row->second)
        return base::fail("This sample's drive isn't connected");
    return std::filesystem::path(row->first);
}

std::optional<std::string> sample_category(const shell::AppState& state, std::int64_t id) {
    auto sample = db::sample_by_id(*state.db, id);
    // The first test catches a failed read, the second a missing row.
    if (!sample || !*sample)
        return std::nullopt;
    return (*sample)->category;
}

}  // namespace vesk::commands
