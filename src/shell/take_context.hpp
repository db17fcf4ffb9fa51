#pragma once

// What the take controller, take landing and the start-up take maintenance receive:
// the Takes folder, the database and indexer handles, an emitter that takes the event
// name ("take-status", "take-notice", "take-landed") and the recording-dot callback.
// Each consumer gets its own copy.

#include <memory>

#include "capture/take_context.hpp"
#include "shell/app_state.hpp"
#include "shell/emitters.hpp"

namespace vesk::shell {

using capture::RecordingDot;
using capture::TakeContext;

// Never fails.
TakeContext take_context(std::shared_ptr<const HostLink> link, const AppState& state);

}  // namespace vesk::shell
