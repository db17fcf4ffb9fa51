/*
 * Records what a sink plays, through its monitor source, and notes when sound first arrived. A
 * reader thread blocks on the stream and, under the mutex, appends samples and sets the time;
 * callers take the recording or wait for the sound from their own threads.
 */
#include "test_support/pulse_monitor.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pulse/simple.h>

namespace vesk::platform::pulse::test {

constexpr std::size_t kPieceFrames = 240;  // 5 ms at 48 kHz
// One minute of mono. At this size new pieces are dropped until take() or reset() empties the
// buffer, but sound is still detected.
constexpr std::size_t kKeptFrames = 60 * 48000;

struct MonitorListener::State {
    pa_simple* stream = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Clock::time_point> heard;
    std::vector<float> recorded;
    std::atomic<bool> stop{false};
    std::thread reader;
};

MonitorListener::MonitorListener(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<MonitorListener> MonitorListener::start(const std::string& sink) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // Asks for 960-byte fragments so that sound is noticed within milliseconds; the -1 fields
    // leave the choice to the server.
    attr.fragsize = kPieceFrames * sizeof(float);
    int error = 0;
    auto state = std::make_shared<State>();
    state->stream =
        pa_simple_new(nullptr, "vesk-monitor", PA_STREAM_RECORD, (sink + ".monitor").c_str(),
                      "monitor", &spec, nullptr, &attr, &error);
    if (!state->stream)
        return nullptr;
    // The thread holds a plain pointer, so the state has to outlive it; the destructor's join
    // ensures that.
    state->reader = std::thread([s = state.get()] {
        std::array<float, kPieceFrames> piece{};
        while (!s->stop.load()) {
            int e = 0;
            if (pa_simple_read(s->stream, piece.data(), sizeof piece, &e) < 0)
                return;
            // Taken before the lock, so that waiting for the mutex does not make the time later.
            const auto now = Clock::now();
            bool loud = false;
            for (const float v : piece)
                loud = loud || std::abs(v) > 0.0001f;
            std::lock_guard lock(s->mu);
            if (s->recorded.size() < kKeptFrames)
                s->recorded.insert(s->recorded.end(), piece.begin(), piece.end());
            if (loud && !s->heard) {
                s->heard = now;
                s->cv.notify_all();
            }
        }
    });
    return std::unique_ptr<MonitorListener>(new MonitorListener(std::move(state)));
}

MonitorListener::~MonitorListener() {
    // The reader sees the flag only once its current read returns. The stream is freed after the
    // join because that read still uses it.
    state_->stop.store(true);
    if (state_->reader.joinable())
        state_->reader.join();
    pa_simple_free(state_->stream);
}

void MonitorListener::reset() {
    std::lock_guard lock(state_->mu);
    state_->heard.reset();
    state_->recorded.clear();
}

std::vector<float> MonitorListener::take() {
    std::lock_guard lock(state_->mu);
    std::vector<float> out;
    out.swap(state_->recorded);
    return out;
}

std::optional<MonitorListener::Clock::time_point> MonitorListener::wait_for_sound(
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mu);
    // The condition is checked before waiting, so sound heard earlier returns at once; a timeout
    // gives an empty result.
    state_->cv.wait_for(lock, timeout, [&] { return state_->heard.has_value(); });
    return state_->heard;
}

}  // namespace vesk::platform::pulse::test
