#include "commands/record_settings_commands.hpp"

#include <string>

#include "base/json/read.hpp"
#include "records/json_text.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "takes/record_settings.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

Answer current_settings(const AppState& state) {
    return records::to_json_text(
        takes::read_record_settings(*state.db, shell::resolve_saved_sounds_dir(state)));
}

Answer record_settings(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    return current_settings(*state);
}

Answer set_record_settings(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto format, ctx.optional_arg("format", json::read_string));
    VESK_TRY_ASSIGN(auto retention, ctx.optional_arg("retention", json::read_string));
    VESK_TRY(takes::store_record_settings(*state->db, format, retention));
    return current_settings(*state);
}

}  // namespace

void register_record_settings_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"record_settings", record_settings});
    entries.push_back({"set_record_settings", set_record_settings});
}

}  // namespace vesk::commands
