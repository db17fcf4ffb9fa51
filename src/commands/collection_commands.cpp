#include "commands/collection_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/writer.hpp"
#include "commands/id_lists.hpp"
#include "db/collections.hpp"
#include "db/library_db.hpp"
#include "db/scanned_files.hpp"
#include "db/unicode_text.hpp"
#include "records/json_text.hpp"
#include "records/library_lists.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

// Names are kept without the white space around them; names need not be unique.
std::string trimmed(const std::string& name) {
    return std::string(db::text::trim_white(name));
}

Answer list_collections(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto list, db::load_collections(*state->db));
    return records::to_json_text(list);
}

// The colour is the interface's own palette value, stored as sent.
Answer create_collection(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto name, ctx.arg("name", json::read_string));
    VESK_TRY_ASSIGN(auto color, ctx.arg("color", json::read_string));
    const std::string clean = trimmed(name);
    if (clean.empty())
        return base::fail("A collection needs a name");
    VESK_TRY_ASSIGN(const std::int64_t id, db::insert_collection(*state->db, clean, color));
    json::Writer w;
    w.integer(id);
    return w.take();
}

// A blank name counts as no name: the stored one stays. A colour is used as sent,
// even empty. An unknown id changes nothing.
Answer update_collection(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(auto name, ctx.optional_arg("name", json::read_string));
    VESK_TRY_ASSIGN(auto color, ctx.optional_arg("color", json::read_string));
    std::optional<std::string> clean;
    if (name) {
        std::string t = trimmed(*name);
        if (!t.empty())
            clean = std::move(t);
    }
    if (clean || color)
        VESK_TRY(db::update_collection_row(*state->db, id, clean, color));
    return std::string("null");
}

// The collection's items go with it.
Answer delete_collection(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY(db::delete_collection_row(*state->db, id));
    return std::string("null");
}

// All or nothing: an id of no sample or a gone collection adds nothing of the call.
Answer add_to_collection(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t collection, ctx.arg("collectionId", json::read_i64));
    VESK_TRY_ASSIGN(auto ids, ids_arg(ctx, "ids"));
    VESK_TRY(db::insert_collection_items(*state->db, collection, ids));
    return std::string("null");
}

Answer remove_from_collection(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t collection, ctx.arg("collectionId", json::read_i64));
    VESK_TRY_ASSIGN(auto ids, ids_arg(ctx, "ids"));
    VESK_TRY(db::delete_collection_items(*state->db, collection, ids));
    return std::string("null");
}

Answer sample_collections(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(auto ids, db::collections_of_sample(*state->db, id));
    return ids_json(ids);
}

// Stored paths compared exactly (letter case too); a path given twice gives its id twice.
Answer ids_for_paths(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto paths, list_arg(ctx, "paths", kFilePaths, json::read_string));
    VESK_TRY_ASSIGN(auto ids, db::lookup_ids_for_paths(*state->db, paths));
    return ids_json(ids);
}

}  // namespace

void register_collection_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"list_collections", list_collections});
    entries.push_back({"create_collection", create_collection});
    entries.push_back({"update_collection", update_collection});
    entries.push_back({"delete_collection", delete_collection});
    entries.push_back({"add_to_collection", add_to_collection});
    entries.push_back({"remove_from_collection", remove_from_collection});
    entries.push_back({"sample_collections", sample_collections});
    entries.push_back({"ids_for_paths", ids_for_paths});
}

}  // namespace vesk::commands
