#pragma once

// The record shortcut: the one system-wide accelerator (setting "record_shortcut")
// whose presses reach the page as the event "record-shortcut", wherever the focus is.
// Without a global-shortcut service (no X display, the browser host) a new accelerator
// is refused with "Shortcuts from anywhere aren't available" and releasing one always
// succeeds.

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "shell/emitters.hpp"
#include "shell/global_shortcuts.hpp"

namespace vesk::shell {

inline constexpr const char* kShortcutsUnavailable = "Shortcuts from anywhere aren't available";

// Releases `previous` (failures ignored), then registers `next` when given; a refusal
// is "Couldn't use that shortcut: {the service's text}. Another app may already use
// it." `service` null: the unavailable sentence when `next` is given, else success.
base::Result<void> register_record_shortcut(GlobalShortcuts* service,
                                            const std::optional<std::string>& previous,
                                            const std::optional<std::string>& next);

// The service's press handler: "record-shortcut" with no payload to every window.
ShortcutPressed on_record_shortcut(std::shared_ptr<const HostLink> link);

}  // namespace vesk::shell
