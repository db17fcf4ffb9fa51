#pragma once

// Which framework commands ("plugin:{plugin}|{command}") the page may call: a fixed
// set, all granted to the window "main" and to pages the program serves itself. The
// program's own commands carry no grants and are always callable from "main".

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::shell {

struct CommandGrant {
    std::string_view key;                       // "plugin:window|minimize"
    std::span<const std::string_view> windows;  // label patterns; here only "main"
    bool local_only = true;                     // pages served by the program itself
};

// The resolved set, sorted by key.
std::span<const CommandGrant> command_grants();

// True for a framework command key (it begins with "plugin:").
bool is_framework_command(std::string_view command);

// The grant for a call of `key` from the window `window_label`, or nullptr when the
// call is refused (no such key, another window, or a page not served locally).
const CommandGrant* check_grant(std::string_view key, std::string_view window_label,
                                bool local_page);

// Matches a window label against a glob pattern ("*" any run, "?" one character).
bool label_matches(std::string_view pattern, std::string_view label);

// Whether the opener may open this URL: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_url_allowed(std::string_view url);

}  // namespace vesk::shell
