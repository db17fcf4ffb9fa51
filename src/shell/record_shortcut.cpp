#include "shell/record_shortcut.hpp"

namespace vesk::shell {

base::Result<void> register_record_shortcut(const std::optional<std::string>&,
                                            const std::optional<std::string>& next) {
    if (next)
        return base::fail(kShortcutsUnavailable);
    return {};
}

void set_recording_indicator(bool) {}

}  // namespace vesk::shell
