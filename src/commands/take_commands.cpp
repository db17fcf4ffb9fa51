/*
 * Connects the take library to the shell's commands. A handler reads its arguments, gathers what
 * the work needs, runs the library call through ctx.blocking and turns the result into JSON text.
 * VESK_TRY_ASSIGN ends a handler with the error as soon as a step fails. The work captures state,
 * folders and ids by value, so it does not refer to the handler's local variables.
 */
#include "commands/take_commands.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "base/json/read.hpp"
#include "commands/id_lists.hpp"
#include "records/json_text.hpp"
#include "shell/app_state.hpp"
#include "takes/take_library.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

// Called from the capture lists, so the folder is resolved in the handler, before the work itself
// starts.
takes::TakePlaces places_of(const AppState& state) {
    return {state.takes_dir, state.takes_source_id, shell::resolve_saved_sounds_dir(state)};
}

// A plain decimal number is already valid JSON, so no writer is needed.
std::string number_text(std::int64_t n) {
    return std::to_string(n);
}

Answer list_takes(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto listing, ctx.blocking([state] {
        return takes::list_take_rows(*state->db, state->takes_source_id);
    }));
    return records::to_json_text(listing);
}

Answer save_take(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(std::int64_t id, ctx.arg("id", json::read_i64));
    // The work below dereferences the indexer, so a state without one has to be turned away first.
    if (!state->indexer)
        return base::fail("The library isn't ready yet");
    VESK_TRY_ASSIGN(auto saved, ctx.blocking([state, places = places_of(*state), id] {
        return takes::save_take_to_recordings(*state->db, *state->indexer, places, id);
    }));
    return records::to_json_text(saved);
}

Answer trash_takes(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto ids, ids_arg(ctx, "ids"));
    VESK_TRY_ASSIGN(std::int64_t removed,
                    ctx.blocking([state, places = places_of(*state), ids = std::move(ids)] {
                        return takes::trash_take_files(*state->db, places, ids, state->trash.get());
                    }));
    return number_text(removed);
}

Answer clear_unsaved_takes(CommandContext& ctx) {
    VESK_TRY_ASSIGN(std::int64_t removed, clear_unsaved_takes_blocking(ctx));
    return number_text(removed);
}

}  // namespace

// Returns the bare count; the command handler above adds only the text form.
base::Result<std::int64_t> clear_unsaved_takes_blocking(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    return ctx.blocking([state, places = places_of(*state)] {
        return takes::trash_unsaved_takes(*state->db, places, std::nullopt, state->trash.get());
    });
}

void register_take_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"list_takes", list_takes});
    entries.push_back({"save_take", save_take});
    entries.push_back({"trash_takes", trash_takes});
    entries.push_back({"clear_unsaved_takes", clear_unsaved_takes});
}

}  // namespace vesk::commands
