#pragma once

// What the take controller, take landing and the start-up take maintenance receive:
// the Takes folder, the database and indexer handles, an emitter that takes the event
// name ("take-status", "take-notice", "take-landed") and the recording-dot callback.
// Each consumer gets its own copy; every member is shared and thread-safe.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::db {
struct Db;
}
namespace vesk::indexer {
struct IndexerShared;
}

namespace vesk::capture {

// Called with an event name and the payload as JSON text; never fails to its caller.
using TakeEmitter = std::shared_ptr<const std::function<void(std::string_view, std::string)>>;
// Shows (true) or clears (false) the recording indicator; callable from any thread.
using RecordingDot = std::shared_ptr<const std::function<void(bool)>>;

struct TakeContext {
    std::filesystem::path takes_dir;
    std::shared_ptr<db::Db> db;
    std::shared_ptr<indexer::IndexerShared> indexer;
    TakeEmitter emit;
    RecordingDot set_recording_dot;
    std::int64_t takes_source_id = 0;
};

// The holding folder of takes being recorded: "Takes/.incoming".
inline std::filesystem::path incoming_dir(const TakeContext& context) {
    return context.takes_dir / ".incoming";
}

}  // namespace vesk::capture
