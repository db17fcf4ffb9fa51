#include "commands/output_device_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "audio/engine_command.hpp"
#include "audio/output_device.hpp"
#include "base/json/read.hpp"
#include "db/settings.hpp"
#include "records/device_results.hpp"
#include "records/json_text.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/startup.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

constexpr std::string_view kOutputDeviceKey = "output_device";

// Devices that offer an output configuration, in the layer's order, repeats kept; an
// unreadable list is an empty one.
std::vector<std::string> output_device_names(audio::OutputDevice& layer) {
    std::vector<std::string> names;
    for (auto& device : audio::list_output_devices(layer))
        if (layer.default_output_config(device.name))
            names.push_back(std::move(device.name));
    return names;
}

// Device trouble never rejects: no layer lists nothing, an unreadable setting is null.
// The listing talks to the sound server, so it runs on the blocking pool.
Answer list_output_devices(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto devices, ctx.state<shell::StartupDevices>("devices"));
    auto list_output_devices_blocking =
        [layer = devices->output]() -> base::Result<std::vector<std::string>> {
        if (!layer)
            return std::vector<std::string>();
        return output_device_names(*layer);
    };
    VESK_TRY_ASSIGN(auto names, ctx.blocking(std::move(list_output_devices_blocking)));
    records::OutputDevices result;
    result.devices = std::move(names);
    result.current = db::get_setting(*state->db, kOutputDeviceKey);
    return records::to_json_text(result);
}

// Stored first: a failed store leaves the engine on its device. Null deletes the
// setting and selects the system's default output.
Answer set_output_device(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto name, ctx.optional_arg("name", json::read_string));
    VESK_TRY(db::set_setting(*state->db, kOutputDeviceKey, name));
    audio::send_engine_command(state->engine, audio::SetOutputDevice{std::move(name)});
    return std::string("null");
}

}  // namespace

void register_output_device_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"list_output_devices", list_output_devices});
    entries.push_back({"set_output_device", set_output_device});
}

}  // namespace vesk::commands
