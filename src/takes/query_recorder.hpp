#pragma once

// The record-by-sound recorder: thread "vesk-record" captures the default input as one
// mono stream of at most 8.5 s, reports the level every 50 ms ("record-level" through
// the level callback), stops by itself after 8 s and hands the samples back. The trim
// keeps the stretch that holds sound. It writes no file and does not touch take capture.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "capture/capture_device.hpp"
#include "records/events.hpp"

namespace vesk::takes {

struct QueryRecording {
    std::vector<float> samples;  // mono, full scale 1.0
    std::uint32_t rate = 0;
};

using LevelCallback = std::shared_ptr<const std::function<void(const records::RecordLevel&)>>;

struct RecorderHandle {
    base::Sender<std::monostate> stop;
    base::Receiver<base::Result<QueryRecording>> result;
};

struct RecorderSlot {
    std::mutex mutex;
    std::optional<RecorderHandle> handle;
};

// The recorder's timings; shorter in tests.
struct RecorderTimes {
    std::chrono::milliseconds ready{5000};
    std::chrono::milliseconds result{5000};
    std::chrono::milliseconds report{50};
    float limit_seconds = 8.0f;
    float cap_seconds = 8.5f;
};

// Success also when a recording already runs (nothing new starts). A recorder that
// ended without delivering (its thread died) no longer counts as running.
base::Result<void> start_query_recording(RecorderSlot& slot,
                                         std::shared_ptr<capture::CaptureDevice> device,
                                         LevelCallback level, const RecorderTimes& times = {});
// "Nothing is being recorded", "The recording didn't finish", or the recorder's error.
base::Result<QueryRecording> stop_query_recording(RecorderSlot& slot,
                                                  const RecorderTimes& times = {});
void cancel_query_recording(RecorderSlot& slot);

// From 10 ms before the first sample reaching 5 % of the peak to 50 ms after the last.
base::Result<std::span<const float>> trim_query_recording(const QueryRecording& recording);

}  // namespace vesk::takes
