/*
 * Shows, changes and resets the folder for saved sounds, and gives the path of the drag image.
 * Both changing commands go through set_saved_sounds_dir, which prepares the folder, then writes
 * or deletes the setting, then answers with saved_sounds_dir_info. The default folder is never
 * stored by that function: a deleted setting stands for it.
 */
#include "commands/saved_sounds_commands.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "base/json/writer.hpp"
#include "db/settings.hpp"
#include "records/json_text.hpp"
#include "shell/desktop.hpp"
#include "shell/dispatcher.hpp"
#include "shell/host.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

constexpr const char* kSettingKey = "saved_sounds_dir";

// Has to name the same folder that shell::resolve_saved_sounds_dir falls back to, or the default
// would be reported as a chosen folder.
fs::path default_folder(const AppState& state) {
    return state.music_dir / "Brimloft Rururazer";
}

// Works on the text alone: "/m//x/./" gives "/", "m", "x". Links are not followed and ".." stays a
// component, so "/m/x/.." differs from "/m".
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const fs::path& part : p) {
        const std::string& text = part.native();
        // Iterating a path that ends in "/" yields an empty last part; skipping it makes "/m/x/"
        // equal "/m/x".
        if (text.empty() || text == ".")
            continue;
        // The root "/" stays one component; doubled separators read as one.
        if (!out.empty() && text.find_first_not_of('/') == std::string::npos)
            continue;
        out.push_back(text.find_first_not_of('/') == std::string::npos ? "/" : text);
    }
    return out;
}

Answer saved_sounds_dir(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    return records::to_json_text(saved_sounds_dir_info(*state));
}

Answer reset_saved_sounds_dir(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto info, set_saved_sounds_dir(*state, std::nullopt));
    return records::to_json_text(info);
}

// The picker stays open as long as the user likes, so it is waited for in a blocking
// body, never on a command worker. A host without a folder dialog (a browser tab) lets
// the page choose in its own folder browser and pass the folder as "path".
Answer pick_saved_sounds_dir(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto path, ctx.optional_arg("path", json::read_string));
    if (path) {
        // A relative path would depend on the process's working directory, so it is refused before
        // anything is created or stored.
        if (!fs::path(*path).is_absolute())
            return base::fail("Brimloft Rururazer can't save into that folder");
        VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
        VESK_TRY_ASSIGN(auto info, set_saved_sounds_dir(*state, *path));
        return records::to_json_text(info);
    }
    // Tested only after the "path" argument, so a caller without a host can still set a folder.
    if (ctx.host() == nullptr)
        return base::fail("This window has no desktop services");
    shell::Desktop* desktop = &ctx.host()->desktop();
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    shell::OpenDialogOptions options;
    options.title = "Choose where Brimloft Rururazer saves renders and variations";
    options.directory = true;
    options.default_path = shell::resolve_saved_sounds_dir(*state).string();
    VESK_TRY_ASSIGN(auto chosen,
                    ctx.blocking([desktop, options] { return desktop->open_dialog(options); }));
    // An empty list means the user cancelled: the answer is JSON null and the setting is not
    // touched.
    if (chosen.empty())
        return std::string("null");
    VESK_TRY_ASSIGN(auto info, set_saved_sounds_dir(*state, chosen.front()));
    return records::to_json_text(info);
}

// The path whether or not the file is there.
Answer drag_icon(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    json::Writer w;
    w.string(json::to_valid_utf8(state->drag_icon_path.string()));
    return w.take();
}

}  // namespace

std::string trim_folder_text(std::string text) {
    // The size test comes first, so back() is not called on empty text, and it leaves one
    // character: "///" becomes "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    return components(a) == components(b);
}

records::SavedSoundsDir saved_sounds_dir_info(const AppState& state) {
    const fs::path folder = shell::resolve_saved_sounds_dir(state);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return {json::to_valid_utf8(folder.string()), same_folder(folder, default_folder(state))};
}

base::Result<records::SavedSoundsDir> set_saved_sounds_dir(
    const AppState& state, const std::optional<std::string>& folder) {
    std::optional<std::string> value;
    if (folder) {
        std::string text = trim_folder_text(*folder);
        // Empty text and the default folder leave value unset, which deletes the setting below and
        // makes no "Renders".
        if (!text.empty() && !same_folder(text, default_folder(state))) {
            std::error_code ec;
            // Also makes the chosen folder and its missing parents. This happens before the
            // setting is written, so a refused folder leaves the earlier choice in place.
            fs::create_directories(fs::path(text) / "Renders", ec);
            if (ec || !fs::is_directory(fs::path(text) / "Renders"))
                return base::fail("Brimloft Rururazer can't save into that folder");
            value = std::move(text);
        }
    }
    VESK_TRY(db::set_setting(*state.db, kSettingKey, value));
    // Resolves the folder afresh after the write, so the answer shows the folder now in effect,
    // not the text passed in.
    return saved_sounds_dir_info(state);
}

void register_saved_sounds_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"saved_sounds_dir", saved_sounds_dir});
    entries.push_back({"pick_saved_sounds_dir", pick_saved_sounds_dir});
    entries.push_back({"reset_saved_sounds_dir", reset_saved_sounds_dir});
    entries.push_back({"drag_icon", drag_icon});
}

}  // namespace vesk::commands
