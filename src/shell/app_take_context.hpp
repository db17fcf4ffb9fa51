#pragma once

// The take context (capture/take_context.hpp) as the start-up and the take commands
// fill it from the application state: its events and the recording dot go through
// the host link.

#include <memory>

#include "capture/take_context.hpp"
#include "shell/app_state.hpp"
#include "shell/emitters.hpp"

namespace vesk::shell {

// Never fails.
capture::TakeContext app_take_context(std::shared_ptr<const HostLink> link, const AppState& state);

}  // namespace vesk::shell
