#pragma once

// What the take controller, take landing and the start-up take maintenance receive:
// the Takes folder, the database and indexer handles, an emitter that takes the event
// name ("take-status", "take-notice", "take-landed") and the recording-dot callback.
// Each consumer gets its own copy.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "shell/app_state.hpp"
#include "shell/emitters.hpp"

namespace vesk::shell {

using RecordingDot = std::shared_ptr<const std::function<void(bool)>>;

struct TakeContext {
    std::filesystem::path takes_dir;
    std::shared_ptr<db::Db> db;
    std::shared_ptr<indexer::IndexerShared> indexer;
    NamedEmitter emit;
    RecordingDot set_recording_dot;
    std::int64_t takes_source_id = 0;
};

// Never fails.
TakeContext take_context(std::shared_ptr<const HostLink> link, const AppState& state);

}  // namespace vesk::shell
