#include "shell/take_context.hpp"

#include <utility>

namespace vesk::shell {

TakeContext take_context(std::shared_ptr<const HostLink> link, const AppState& state) {
    TakeContext context;
    context.takes_dir = state.takes_dir;
    context.db = state.db;
    context.indexer = state.indexer;
    context.emit = make_named_emitter(link);
    // The indicator does nothing on this desktop (see record_shortcut.hpp); the callback
    // keeps the shape the take controller calls.
    context.set_recording_dot = std::make_shared<const std::function<void(bool)>>([](bool) {});
    context.takes_source_id = state.takes_source_id;
    return context;
}

}  // namespace vesk::shell
