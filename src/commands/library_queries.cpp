#include "commands/library_queries.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/writer.hpp"
#include "commands/id_lists.hpp"
#include "db/facets.hpp"
#include "db/filter_clauses.hpp"
#include "db/library_db.hpp"
#include "db/sample_queries.hpp"
#include "db/sample_rows.hpp"
#include "db/search_text.hpp"
#include "indexer/progress_ticker.hpp"
#include "records/filters.hpp"
#include "records/json_text.hpp"
#include "records/library_lists.hpp"
#include "records/library_stats.hpp"
#include "records/sample.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

// The database clamps the limit and a negative offset and reports the offset it read.
Answer query_samples(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto request, ctx.arg("request", records::read_query_request));
    VESK_TRY(db::check_search_text(request.filters.text));
    VESK_TRY(db::check_filter_lists(request.filters));
    VESK_TRY_ASSIGN(auto page, db::query_sample_page(*state->db, request));
    return records::to_json_text(page);
}

// Every matching id at once, so the read runs on the blocking pool. Without a sort
// there is no ordering at all, and desc and seed are ignored.
Answer query_ids(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto filters, ctx.arg("filters", records::read_filters));
    VESK_TRY(db::check_search_text(filters.text));
    VESK_TRY(db::check_filter_lists(filters));
    VESK_TRY_ASSIGN(auto sort, ctx.optional_arg("sort", json::read_string));
    VESK_TRY_ASSIGN(auto desc, ctx.optional_arg("desc", json::read_bool));
    VESK_TRY_ASSIGN(auto seed, ctx.optional_arg("seed", json::read_i64));
    std::optional<db::SortOrder> order;
    if (sort)
        order = db::SortOrder{std::move(*sort), desc.value_or(false), seed.value_or(0)};
    auto query_ids_blocking = [db = state->db, filters = std::move(filters),
                               order = std::move(order)]() -> Answer {
        VESK_TRY_ASSIGN(auto ids, db::matching_ids(*db, filters, order));
        return ids_json(ids);
    };
    return ctx.blocking(std::move(query_ids_blocking));
}

// Samples of the hidden takes source are found too; an unknown id answers null.
Answer get_sample(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(auto sample, db::sample_by_id(*state->db, id));
    return records::to_json_text(sample);
}

// In the order asked, without unknown ids and repeats; an empty list reads nothing.
Answer get_samples(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto ids, ids_arg(ctx, "ids"));
    if (ids.empty())
        return std::string("[]");
    VESK_TRY_ASSIGN(auto samples, db::samples_by_ids(*state->db, ids));
    return records::to_json_text(samples);
}

Answer get_facets(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto filters, ctx.arg("filters", records::read_filters));
    VESK_TRY(db::check_search_text(filters.text));
    VESK_TRY(db::check_filter_lists(filters));
    VESK_TRY_ASSIGN(auto facets, db::facet_counts(*state->db, filters));
    return records::to_json_text(facets);
}

Answer library_stats(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto songs_only, ctx.optional_arg("songsOnly", json::read_bool));
    VESK_TRY_ASSIGN(auto stats, db::library_stats_counts(*state->db, songs_only.value_or(false)));
    return records::to_json_text(stats);
}

// The same values the indexer's ticker sends with "index-progress". A state without
// an indexer reads as idle.
Answer index_progress(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    records::IndexProgress progress;
    if (state->indexer)
        progress = indexer::current_index_progress(*state->indexer);
    return records::to_json_text(progress);
}

}  // namespace

void register_library_queries(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"query_samples", query_samples});
    entries.push_back({"query_ids", query_ids});
    entries.push_back({"get_sample", get_sample});
    entries.push_back({"get_samples", get_samples});
    entries.push_back({"get_facets", get_facets});
    entries.push_back({"library_stats", library_stats});
    entries.push_back({"index_progress", index_progress});
}

}  // namespace vesk::commands
