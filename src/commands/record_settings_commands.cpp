/*
 * Reads and changes the record settings held in the database. The two setters end by reading the
 * settings back through current_settings(), so a caller sees what is stored and not an echo of its
 * arguments. Changing the shortcut also has to register it with the desktop, and that step comes
 * before the store.
 */
#include "commands/record_settings_commands.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "base/json/read.hpp"
#include "db/settings.hpp"
#include "keys/text.hpp"
#include "records/json_text.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/record_shortcut.hpp"
#include "shell/system_services.hpp"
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
    // Both arguments are optional and are handed on as such; no default is filled in here.
    VESK_TRY_ASSIGN(auto format, ctx.optional_arg("format", json::read_string));
    VESK_TRY_ASSIGN(auto retention, ctx.optional_arg("retention", json::read_string));
    VESK_TRY(takes::store_record_settings(*state->db, format, retention));
    return current_settings(*state);
}

// One change of the shortcut at a time, so the registered accelerator is always the
// stored one.
std::mutex shortcut_change;

Answer set_record_shortcut(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto requested, ctx.optional_arg("shortcut", json::read_string));
    // Stays empty when the argument is missing or trims to nothing; both ask for no shortcut.
    std::optional<std::string> next;
    if (requested) {
        std::string trimmed = keys::trim_text(*requested);
        if (!trimmed.empty())
            next = std::move(trimmed);
    }
    // The desktop's shortcut service; a program state without one has none.
    auto system = ctx.state<shell::SystemServices>();
    // Null when there is no such service; the registration below is still called with it.
    shell::GlobalShortcuts* service = system ? (*system)->shortcuts.get() : nullptr;
    // Held from reading the stored shortcut until the new one is stored, so a second change can't
    // start from a value about to be replaced.
    std::lock_guard lock(shortcut_change);
    const std::optional<std::string> stored = db::get_setting(*state->db, "record_shortcut");
    // Registered before it is stored, so a refused shortcut returns below without reaching the
    // database.
    if (auto registered = shell::register_record_shortcut(service, stored, next); !registered) {
        // The stored shortcut was released on the way: take it back.
        if (stored)
            (void)shell::register_record_shortcut(service, std::nullopt, stored);
        return base::fail(registered.error());
    }
    VESK_TRY(db::set_setting(*state->db, "record_shortcut", next));
    return current_settings(*state);
}

}  // namespace

void register_record_settings_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"record_settings", record_settings});
    entries.push_back({"set_record_settings", set_record_settings});
    entries.push_back({"set_record_shortcut", set_record_shortcut});
}

}  // namespace vesk::commands
