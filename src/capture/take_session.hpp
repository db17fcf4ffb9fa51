#pragma once

// The take logic of one armed source, run on the controller thread: per captured
// buffer it measures the level in 5 ms blocks and 25 ms meter bars, keeps half a second
// of pre-roll, follows the noise floor, starts a take on sound and ends it on silence,
// at 15 minutes or before the file would pass 4 GiB, and writes the take as a 32-bit
// float WAV file into "Takes/.incoming". A finished take is landed inline or on a
// thread "vesk-take" of its own.
//
// Levels are linear peaks (1.0 full scale); time is counted in frames at `rate`.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "capture/finished_take.hpp"
#include "capture/take_context.hpp"
#include "capture/take_events.hpp"
#include "capture/take_wav.hpp"
#include "records/capture.hpp"

namespace vesk::capture {

struct TakeFile {
    std::unique_ptr<WavWriter> writer;
    std::filesystem::path path;
    base::Clock::time_point last_header_update;
    std::uint64_t frames_written = 0;
    // Holds an advisory lock on the file while it is written, so that the start-up
    // recovery of another start passes it over.
    int lock_fd = -1;
};

// How a finished take is landed: `inline_landing` true on the controller thread, else
// on a thread "vesk-take". Tests replace it to see the takes.
using TakeLander = std::function<void(FinishedTake take, bool inline_landing)>;
// The production lander: land_take inline, or on a new "vesk-take" thread (a thread
// that cannot start leaves the file for the start-up recovery).
TakeLander default_take_lander();

struct TakeSession {
    TakeSession(TakeContext context, std::string label, records::TakeOptions options,
                bool system_or_app, std::uint32_t rate, std::uint16_t channels, base::Clock& clock,
                TakeLander lander = default_take_lander());
    ~TakeSession();
    TakeSession(const TakeSession&) = delete;
    TakeSession& operator=(const TakeSession&) = delete;

    TakeContext context;
    std::string label;
    records::TakeOptions options;
    bool system_or_app;
    std::uint32_t rate;
    std::uint16_t channels;
    records::CaptureState state = records::CaptureState::kArmed;
    base::Clock::time_point armed_at;

    std::deque<float> preroll;
    std::size_t preroll_capacity;
    std::uint32_t level_block;
    std::uint32_t level_frames = 0;
    float block_peak = 0;
    float level = 0;
    bool heard = false;
    std::uint32_t bar_block;
    std::uint32_t bar_frames = 0;
    float bar_peak = 0;
    std::vector<float> bars;
    std::deque<float> history;
    static constexpr std::size_t kHistoryCapacity = 400;
    float floor = 0;
    std::uint32_t floor_blocks = 0;
    float take_threshold = 0.001f;
    std::uint64_t silent_frames = 0;
    bool clipped = false;
    std::uint32_t takes = 0;
    std::optional<TakeFile> take_file;
    std::optional<std::string> write_error;

    base::Clock& clock;
    TakeLander lander;
    // The most sample bytes a take file may hold; lowered by tests.
    std::uint64_t max_take_bytes = kMaxWavDataBytes;
};

// The start threshold now: manual from thresholdDb, else automatic from the floor.
float current_threshold(const TakeSession& session);

// One captured buffer of interleaved samples; a trailing partial frame is ignored.
void process_capture_chunk(TakeSession& session, std::span<const float> samples);
// Begins a take; a failure sends "Couldn't start recording: {}" and stays armed.
void start_take(TakeSession& session);
// Ends the take (if any) and re-arms (keep_going) or goes idle.
void end_take(TakeSession& session, bool keep_going);
// What the page shows; takes the completed bars out of the session.
TakeStatus take_status_snapshot(TakeSession& session);

}  // namespace vesk::capture
