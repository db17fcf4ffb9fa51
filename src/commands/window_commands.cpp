/*
 * Answers the page's calls about its window, quitting, the sound settings and the installed fonts.
 * The window commands work out sizes in logical pixels with fit_window_size and hand them to the
 * Desktop; a step inside VESK_TRY ends the command with its error when it fails. The zoom and the
 * remembered full layout live in AppState, each behind its own mutex. A non-zero saved in that
 * memory marks the mini layout, and it decides which minimum size a new zoom applies.
 */
#include "commands/window_commands.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/json/read.hpp"
#include "base/saturating.hpp"
#include "commands/render_limits.hpp"
#include "commands/take_commands.hpp"
#include "keys/text.hpp"
#include "records/json_text.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/host.hpp"
#include "shell/system_services.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using shell::Desktop;
using Answer = base::Result<std::string>;

// Logical pixels at zoom 1. fit_window_size multiplies them by the zoom, so at 1.5 the full
// minimum is 1500 by 930 unless the monitor is smaller.
constexpr LogicalSize kFullMinimum{1000, 620};
constexpr LogicalSize kMiniSize{420, 860};
constexpr LogicalSize kMiniMinimum{400, 480};

base::Result<Desktop*> window_of(CommandContext& ctx) {
    if (ctx.host() == nullptr)
        return base::fail("This window has no desktop services");
    return &ctx.host()->desktop();
}

// The zoom is stored only after the window has accepted it, so a failed set_zoom leaves the old
// value for set_window_mode to use. The minimum size then follows the new zoom.
Answer set_ui_scale(CommandContext& ctx) {
    VESK_TRY_ASSIGN(Desktop * window, window_of(ctx));
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(double scale, ctx.arg("scale", json::read_f64));
    scale = std::clamp(scale, 0.5, 3.0);
    VESK_TRY(window->set_zoom(scale));
    {
        std::lock_guard lock(state->ui_scale.mutex);
        state->ui_scale.value = scale;
    }
    std::uint32_t saved = 0;
    {
        std::lock_guard lock(state->window_memory.mutex);
        saved = state->window_memory.value.saved;
    }
    const LogicalSize base = saved != 0 ? kMiniMinimum : kFullMinimum;
    const LogicalSize minimum = fit_window_size(*window, scale, base.width, base.height);
    VESK_TRY(apply_min_size(*window, minimum.width, minimum.height));
    return std::string("null");
}

// Remembers the full layout once, then shrinks to the mini size with the right edge
// where it was; always-on-top follows the choice in the mini layout and is always
// cleared on the way back.
Answer set_window_mode(CommandContext& ctx) {
    VESK_TRY_ASSIGN(Desktop * window, window_of(ctx));
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(bool mini, ctx.arg("mini", json::read_bool));
    VESK_TRY_ASSIGN(bool on_top, ctx.arg("onTop", json::read_bool));
    double scale = 1.0;
    {
        // Copied out and unlocked before window_memory is locked, so the two mutexes are never
        // held together and their order cannot matter.
        std::lock_guard lock(state->ui_scale.mutex);
        scale = state->ui_scale.value;
    }
    if (mini) {
        std::lock_guard lock(state->window_memory.mutex);
        shell::WindowMemory& memory = state->window_memory.value;
        // A second call while already mini must not record the mini layout as the full one. It
        // skips to the always-on-top choice, which can therefore be changed without leaving the
        // mini layout.
        if (memory.saved == 0) {
            // Full screen and maximized are left first, so that the position and size read next
            // are those of the ordinary window.
            if (auto full = window->is_fullscreen(); full && *full)
                VESK_TRY(window->set_fullscreen(false));
            (void)window->unmaximize();
            VESK_TRY_ASSIGN(shell::WindowPosition position, window->outer_position());
            VESK_TRY_ASSIGN(shell::WindowSize size, window->inner_size());
            // Stored before the resizing starts, so a failure further down still leaves a full
            // layout to return to.
            memory = {1, position.x, position.y, size.width, size.height};
            VESK_TRY_ASSIGN(double factor, window->scale_factor());
            const LogicalSize mini_size =
                fit_window_size(*window, scale, kMiniSize.width, kMiniSize.height);
            const LogicalSize mini_min =
                fit_window_size(*window, scale, kMiniMinimum.width, kMiniMinimum.height);
            // The minimum is lowered before the size, since the full layout's minimum is wider
            // than the mini window.
            VESK_TRY(window->set_min_inner_size(mini_min.width, mini_min.height));
            VESK_TRY(window->set_inner_size(mini_size.width, mini_size.height));
            // In 32-bit arithmetic as the window reports it; never left of 0.
            const double physical = factor * mini_size.width;
            const std::int32_t new_width =
                std::isnan(physical) ? 0
                                     : base::saturating_cast<std::int32_t>(std::trunc(physical));
            // Position and size are physical pixels, so the mini width is converted before the
            // subtraction. A window at x 100, 1600 wide, with factor 1 and zoom 1 gives 100 + 1600
            // - 420 = 1280, and the right edge stays at 1700. The 64-bit sum cannot overflow.
            const std::int64_t left =
                std::int64_t{position.x} + std::int64_t{size.width} - new_width;
            const std::int32_t x = left <= 0 ? 0 : base::saturating_cast<std::int32_t>(left);
            VESK_TRY(window->set_outer_position({x, position.y}));
        }
        VESK_TRY(window->set_always_on_top(on_top));
        return std::string("null");
    }
    VESK_TRY(window->set_always_on_top(false));
    std::lock_guard lock(state->window_memory.mutex);
    // Cleared before the restore, so a failed restore is not tried again later.
    const shell::WindowMemory remembered = std::exchange(state->window_memory.value, {});
    if (remembered.saved == 1) {
        // Restored in physical pixels, as it was read. If the zoom grew meanwhile, apply_min_size
        // then enlarges the window: 1200 by 800 at factor 1 becomes 1500 by 930 at zoom 1.5, given
        // a large enough monitor.
        VESK_TRY(window->set_inner_size_physical({remembered.width, remembered.height}));
        const LogicalSize minimum =
            fit_window_size(*window, scale, kFullMinimum.width, kFullMinimum.height);
        VESK_TRY(apply_min_size(*window, minimum.width, minimum.height));
        VESK_TRY(window->set_outer_position({remembered.x, remembered.y}));
    }
    return std::string("null");
}

// There is no microphone privacy page on this desktop: "microphone" opens the sound
// settings, where the input is chosen and unmuted, when the desktop has them.
Answer open_privacy_settings(CommandContext& ctx) {
    VESK_TRY_ASSIGN(Desktop * desktop, window_of(ctx));
    VESK_TRY_ASSIGN(std::string what, ctx.arg("what", json::read_string));
    if (what != "microphone")
        return base::fail("There's no setting for that here");
    VESK_TRY_ASSIGN(bool opened,
                    ctx.blocking([desktop] { return desktop->open_sound_settings(); }));
    if (!opened)
        return base::fail("There's no setting for that here");
    return std::string("null");
}

// With trashTakes the unsaved takes go to the Trash first; when that fails the program
// keeps running and the close policy asks again on the next close.
Answer quit_app(CommandContext& ctx) {
    shell::Host* host = ctx.host();
    if (host == nullptr)
        return base::fail("This window has no desktop services");
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(bool trash_takes, ctx.arg("trashTakes", json::read_bool));
    if (trash_takes)
        VESK_TRY(clear_unsaved_takes_blocking(ctx));
    // Set only once the takes are dealt with: when trashing them fails, the command has already
    // returned and no render or database work has been stopped.
    state->quitting = true;
    // What runs ends now, answered, and holds neither the host nor the exit.
    stop_renders(*state);
    state->db->cut_operations();
    host->request_exit(0);
    return std::string("null");
}

Answer list_installed_fonts(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto system, ctx.state<shell::SystemServices>("system"));
    // Captures only the font service, by value, so the work handed to ctx.blocking refers to
    // nothing in this function's frame.
    auto list_installed_fonts_blocking = [fonts = system->fonts]() -> Answer {
        VESK_TRY_ASSIGN(auto faces, fonts->installed_font_faces());
        return records::to_json_text(font_families(faces));
    };
    return ctx.blocking(list_installed_fonts_blocking);
}

}  // namespace

// Caps the zoomed size to the monitor, less a margin of 40 across and 80 down, in logical pixels.
// On 1920 by 1080 at factor 1.5 the limits are 1240 and 640, so 1000 by 620 at zoom 1.25 gives
// 1240 by 640 instead of 1250 by 775. When the factor or the monitor is unknown, nothing is
// capped.
LogicalSize fit_window_size(Desktop& window, double scale, double base_width, double base_height) {
    double width_limit = std::numeric_limits<double>::max();
    double height_limit = std::numeric_limits<double>::max();
    auto factor = window.scale_factor();
    auto monitor = window.current_monitor_size();
    if (factor && monitor && *monitor) {
        width_limit = (*monitor)->width / *factor - 40;
        height_limit = (*monitor)->height / *factor - 80;
    }
    return {std::min(base_width * scale, width_limit), std::min(base_height * scale, height_limit)};
}

base::Result<void> apply_min_size(Desktop& window, double min_width, double min_height) {
    VESK_TRY(window.set_min_inner_size(min_width, min_height));
    VESK_TRY_ASSIGN(shell::WindowSize size, window.inner_size());
    VESK_TRY_ASSIGN(double factor, window.scale_factor());
    const double width = size.width / factor, height = size.height / factor;
    // Each side grows only as far as it needs and never shrinks: 900 by 700 under a minimum of
    // 1000 by 620 becomes 1000 by 700.
    if (min_width > width || min_height > height)
        VESK_TRY(window.set_inner_size(std::max(width, min_width), std::max(height, min_height)));
    return {};
}

// Merges faces into one entry per family, ignoring case and surrounding whitespace; blank names
// and names starting with a dot are left out. The map keeps the result sorted by the lower-case
// name.
std::vector<records::FontInfo> font_families(const std::vector<shell::FontFace>& faces) {
    std::map<std::string, records::FontInfo> families;
    for (const shell::FontFace& face : faces) {
        const std::size_t first = face.family.find_first_not_of(" \t\n\r\f\v");
        if (first == std::string::npos)
            continue;
        const std::size_t last = face.family.find_last_not_of(" \t\n\r\f\v");
        std::string name = face.family.substr(first, last - first + 1);
        if (name.front() == '.')
            continue;
        std::string key = keys::lower_text(name);
        // The first face decides the spelling shown. A family counts as mono only while all its
        // faces are: "Fira Code" marked mono followed by "fira code" not mono gives one "Fira
        // Code" entry with mono false.
        auto [it, added] = families.try_emplace(std::move(key), records::FontInfo{name, face.mono});
        if (!added && !face.mono)
            it->second.mono = false;
    }
    std::vector<records::FontInfo> out;
    out.reserve(families.size());
    for (auto& [key, info] : families)
        out.push_back(std::move(info));
    return out;
}

// Callers send these strings as the command name, so renaming one here breaks the calls that use
// it.
void register_window_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"set_ui_scale", set_ui_scale});
    entries.push_back({"set_window_mode", set_window_mode});
    entries.push_back({"open_privacy_settings", open_privacy_settings});
    entries.push_back({"quit_app", quit_app});
    entries.push_back({"list_installed_fonts", list_installed_fonts});
}

}  // namespace vesk::commands
