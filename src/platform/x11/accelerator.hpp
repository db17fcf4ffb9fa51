#pragma once

// The text form of a key combination: modifier names and one key joined by "+", as
// the settings store it ("CommandOrControl+Shift+R", "Alt+F9"). Modifiers are
// "CommandOrControl" (or "CmdOrCtrl"), "Control" (or "Ctrl"), "Alt", "Shift" and
// "Super"; keys are a letter, a digit, F1 to F24 or "Space". Names match in any case.

#include <string_view>

#include "base/result.hpp"

namespace vesk::platform::x11 {

struct Accelerator {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    unsigned long keysym = 0;  // an X KeySym: the lower-case letter for letters

    bool operator==(const Accelerator&) const = default;
};

// The combination, or a short text saying what does not parse.
base::Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace vesk::platform::x11
