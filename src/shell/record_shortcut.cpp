#include "shell/record_shortcut.hpp"

#include <utility>

namespace vesk::shell {

base::Result<void> register_record_shortcut(GlobalShortcuts* service,
                                            const std::optional<std::string>& previous,
                                            const std::optional<std::string>& next) {
    if (!service) {
        if (next)
            return base::fail(kShortcutsUnavailable);
        return {};
    }
    if (previous)
        (void)service->unregister_shortcut(*previous);
    if (!next)
        return {};
    if (auto registered = service->register_shortcut(*next); !registered) {
        return base::fail("Couldn't use that shortcut: " + registered.error().message
                          + ". Another app may already use it.");
    }
    return {};
}

ShortcutPressed on_record_shortcut(std::shared_ptr<const HostLink> link) {
    return [link = std::move(link)](const std::string&) {
        link->emit("record-shortcut", "null");
    };
}

}  // namespace vesk::shell
