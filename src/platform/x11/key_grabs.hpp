#pragma once

// Shortcuts from anywhere on an X display: each accelerator is a passive key grab on
// the root window, made once for every combination of the lock modifiers (Caps Lock,
// Num Lock, Scroll Lock) so that a lit lock does not hide the press. The grabs have a
// connection of their own and thread "vesk-shortcut", which reads the key events and
// runs every grab and release, so callers on other threads only wait for its answer.
// Detectable auto-repeat is asked for, and a key held down reports one press.

#include <memory>

#include "shell/global_shortcuts.hpp"

namespace vesk::platform::x11 {

// Connects to `display_name` ($DISPLAY when null). Null when no X display answers or
// the thread cannot start: the desktop then has no shortcuts from anywhere.
std::shared_ptr<shell::GlobalShortcuts> open_key_grabs(shell::ShortcutPressed on_press,
                                                       const char* display_name = nullptr);

}  // namespace vesk::platform::x11
