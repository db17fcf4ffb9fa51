#pragma once

// The desktop's system-wide key combinations, as the shell needs them: register and
// release one accelerator text ("CommandOrControl+Shift+R"), with an error text when
// the text does not parse or another program holds the keys, and one report per press
// however long the keys are held. A platform layer implements it; where none can be
// made (no X display) the shell is given none.

#include <functional>
#include <string>

#include "base/result.hpp"

namespace vesk::shell {

// Called with the accelerator text as it was registered, on the layer's own thread.
using ShortcutPressed = std::function<void(const std::string& accelerator)>;

class GlobalShortcuts {
  public:
    virtual ~GlobalShortcuts() = default;
    // Registering an accelerator that is registered already succeeds.
    virtual base::Result<void> register_shortcut(const std::string& accelerator) = 0;
    // Fails when the text does not parse or the accelerator is not registered.
    virtual base::Result<void> unregister_shortcut(const std::string& accelerator) = 0;
};

}  // namespace vesk::shell
