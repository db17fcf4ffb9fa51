/*
 * Holds the fixed table of framework commands and answers whether a call or a URL is permitted.
 * The table is built from the sorted key list, and check_grant() finds a key in it by binary
 * search, then tests the page's origin and the window's label. Labels and opener URLs go through
 * the same small glob matcher.
 */
#include "shell/grants.hpp"

#include <algorithm>
#include <array>

namespace vesk::shell {
namespace {

// Every grant keeps a span over this array, so it must stay at namespace scope. The pattern holds
// no wildcard, so only the exact label "main" matches.
constexpr std::array<std::string_view, 1> kMainOnly = {"main"};

// Every key the page may call: application information, events, images, menus, paths,
// resources, tray and web-view queries; the window queries and the four acting
// commands of the page's own title bar; the folder dialog's open; drag-out; the
// opener; the platform query (the page draws its own window buttons on every
// platform) and the host's features (a window's or a browser tab's); process restart; the updater.
// Kept sorted.
constexpr std::array<std::string_view, 107> kKeys = {
    "plugin:app|bundle_type",
    "plugin:app|framework_version",
    "plugin:app|host_features",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:dialog|open",
    "plugin:drag|start_drag",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    "plugin:os|platform",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};

// Keeps the order of kKeys, which is what lets check_grant() search the result. A key put in the
// wrong place could be missed by the search and its calls refused.
std::array<CommandGrant, kKeys.size()> make_grants() {
    std::array<CommandGrant, kKeys.size()> out{};
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        out[i] = CommandGrant{kKeys[i], kMainOnly, true};
    return out;
}

// Filled by a function that is not constexpr, so initialisers of globals in other source files
// should not rely on it being ready.
const std::array<CommandGrant, kKeys.size()> kGrants = make_grants();

// Matches the whole of `s`, not a part of it, and tells upper from lower case.
bool glob(std::string_view p, std::string_view s) {
    // Iterative match with one star backtrack point.
    std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            // The star first stands for nothing: matching goes on behind it, and `mark` notes
            // where in `s` its run begins.
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and the rest of the pattern is
            // tried again. With "m*n" and "main" the star begins at "a"; "a" and then "i" fail
            // against "n", so it grows to "ai", and the final "n" matches.
            pi = star + 1;
            si = ++mark;
        } else {
            // With no star to widen, a mismatch is final.
            return false;
        }
    }
    // Stars left at the end stand for an empty run, so "main*" also matches "main".
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

}  // namespace

// The span points into the static table, so callers may keep it and its keys.
std::span<const CommandGrant> command_grants() {
    return kGrants;
}

// Looks at the prefix only; whether the key exists is left to check_grant().
bool is_framework_command(std::string_view command) {
    return command.starts_with("plugin:");
}

bool label_matches(std::string_view pattern, std::string_view label) {
    return glob(pattern, label);
}

const CommandGrant* check_grant(std::string_view key, std::string_view window_label,
                                bool local_page) {
    auto it = std::lower_bound(kGrants.begin(), kGrants.end(), key,
                               [](const CommandGrant& g, std::string_view k) { return g.key < k; });
    // lower_bound gives the first key not below the one sought, which may be a neighbour:
    // "plugin:app|nam" lands on "plugin:app|name". Only equality makes it a hit.
    if (it == kGrants.end() || it->key != key)
        return nullptr;
    if (it->local_only && !local_page)
        return nullptr;
    // One matching pattern is enough. The pointer returned leads into the static table, so the
    // caller does not free it.
    for (std::string_view pattern : it->windows) {
        if (label_matches(pattern, window_label))
            return &*it;
    }
    return nullptr;
}

bool opener_url_allowed(std::string_view url) {
    for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        if (glob(pattern, url))
            return true;
    }
    return false;
}

}  // namespace vesk::shell
