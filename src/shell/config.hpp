#pragma once

// The configuration compiled into the program: who it is, what its one window looks
// like, the content security policy of its page and the updater's settings. Nothing of
// it is read from a file at run time.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::shell {

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::string text() const;
};

struct PackageIdentity {
    std::string name;
    SemanticVersion version;
    std::string description;
    std::vector<std::string> authors;
    std::string code_name;
};

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct MainWindowSpec {
    std::string label;
    std::string url;  // the embedded page the window loads
    std::string title;
    double width = 0, height = 0;          // initial inner size, logical pixels
    double min_width = 0, min_height = 0;  // minimum inner size, logical pixels
    bool resizable = true;
    bool minimizable = true, maximizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool visible = true, focus = true, focusable = true;
    bool decorations = false;  // frameless: the page draws its own title bar
    bool shadow = true;
    bool transparent = false;
    Rgba background;
    bool always_on_top = false, always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool drag_drop = true;      // dropped files reach the page with their paths
    bool zoom_hotkeys = false;  // the interface scale is the page's own
};

// One directive: its name ("script-src") and its sources, in order.
struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

struct ContentPolicy {
    std::vector<CspDirective> directives;
    // Directives joined by "; ", each its name and sources joined by " ".
    std::string text() const;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of a minisign public-key file
    std::string install_mode;
};

struct EmbeddedConfig {
    std::string product_name;
    std::string main_binary_name;
    SemanticVersion version;
    std::string identifier;  // names the per-user data folders
    PackageIdentity package;
    MainWindowSpec main_window;
    ContentPolicy policy;
    UpdaterSettings updater;
    std::string dev_url;        // development builds load the interface from here
    std::string frontend_dist;  // where the interface build writes, relative to its config
};

// Built once, read-only afterwards.
const EmbeddedConfig& embedded_config();

}  // namespace vesk::shell
