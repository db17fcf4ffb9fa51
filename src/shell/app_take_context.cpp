/*
 * Copies what a take needs out of the application state, so the context keeps its own handles.
 */
#include "shell/app_take_context.hpp"

#include <functional>

namespace vesk::shell {

capture::TakeContext app_take_context(std::shared_ptr<const HostLink> link, const AppState& state) {
    capture::TakeContext context;
    context.takes_dir = state.takes_dir;
    context.db = state.db;
    context.indexer = state.indexer;
    context.emit = make_named_emitter(link);
    // The lambda shares ownership of the link; with a null link the dot is simply not switched.
    context.set_recording_dot = std::make_shared<const std::function<void(bool)>>([link](bool on) {
        if (link)
            link->set_recording_indicator(on);
    });
    context.takes_source_id = state.takes_source_id;
    return context;
}

}  // namespace vesk::shell
