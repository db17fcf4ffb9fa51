#pragma once
// Test helper: a running engine whose "playback" and "lab-transport" events the test
// reads in order, on the fake output device (pulled by hand) or on a device layer the
// test gives, with a clock and a MIDI-out starter the test may replace.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/audio_engine.hpp"
#include "audio/fake_output_device.hpp"
#include "base/clock.hpp"
#include "midi_out/fake_out_ports.hpp"

namespace vesk::audio::testing {

// One event stream; shared with the detached engine thread, which may emit after the
// test's harness is gone.
struct EventInbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<nlohmann::json> events;
    std::size_t taken = 0;
    bool hold = false;  // while set, the engine blocks in its next emit

    static EventEmitter emitter(std::shared_ptr<EventInbox> self) {
        return [self](std::string_view payload) {
            std::unique_lock lock(self->mu);
            self->cv.wait(lock, [&] { return !self->hold; });
            self->events.push_back(nlohmann::json::parse(payload));
            self->cv.notify_all();
        };
    }
    // The next event, or null after `timeout`.
    nlohmann::json next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, timeout, [&] { return taken < events.size(); }))
            return nlohmann::json();
        return events[taken++];
    }
    // True when no event arrives within a short while.
    bool quiet() {
        std::unique_lock lock(mu);
        return !cv.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return taken < events.size(); });
    }
    // True when an event waits to be taken.
    bool waiting() {
        std::lock_guard lock(mu);
        return taken < events.size();
    }
    // Every event not taken yet, taking them.
    std::vector<nlohmann::json> drain() {
        std::lock_guard lock(mu);
        std::vector<nlohmann::json> out(events.begin() + static_cast<std::ptrdiff_t>(taken),
                                        events.end());
        taken = events.size();
        return out;
    }
    // Holds the engine in its next emit until release().
    void hold_emits() {
        std::lock_guard lock(mu);
        hold = true;
    }
    void release() {
        {
            std::lock_guard lock(mu);
            hold = false;
        }
        cv.notify_all();
    }
};

struct EngineHarnessOptions {
    // The fake device's outputs; the first is the system default.
    std::vector<FakeOutputDevice::Device> devices = {{"a", {48000, 2, SampleFormat::F32}, {}, "A"},
                                                     {"b", {44100, 2, SampleFormat::F32}, {}, "B"}};
    std::optional<std::string> device;  // the "output_device" setting at start
    // Another device layer in place of the fake device (then `fake` is null).
    std::shared_ptr<OutputDevice> device_layer;
    decltype(EngineEnvironment::start_midi_out) start_midi;
    // The engine reads the harness's fake clock (moved by the test); else `clock`, else
    // the system's.
    bool fake_clock = false;
    base::Clock* clock = nullptr;
    // The MIDI ports the engine sees (set up before it starts); else none.
    std::shared_ptr<midi_out::testing::FakeOutPorts> ports;
    std::function<void(EngineEnvironment&)> adjust;
};

struct EngineHarness {
    explicit EngineHarness(EngineHarnessOptions o = {}) {
        if (o.ports)
            ports = std::move(o.ports);
        std::shared_ptr<OutputDevice> layer = o.device_layer;
        if (!layer) {
            fake = std::make_shared<FakeOutputDevice>(
                o.devices, o.devices.empty() ? std::nullopt : std::optional(o.devices[0].name));
            layer = fake;
        }
        EngineEnvironment environment(layer, o.fake_clock ? &shared->clock : o.clock, ports);
        environment.start_midi_out = std::move(o.start_midi);
        if (o.adjust)
            o.adjust(environment);
        // The emitter keeps the fake clock alive as long as the engine thread.
        auto h = start_audio_engine(
            std::move(o.device), 1.0f,
            [s = shared, emit = EventInbox::emitter(playback)](std::string_view p) { emit(p); },
            EventInbox::emitter(transport), std::move(environment));
        EXPECT_TRUE(h);
        if (h)
            handle = std::move(*h);
    }

    void send(EngineCommand c) { send_engine_command(handle, std::move(c)); }

    // Everything sent before has run, and the sequencer has stepped after it. Resume
    // reports "playing" and leaves a playing sample as it is (not for MIDI-out tests).
    void sync() {
        send(Resume{});
        EXPECT_EQ(playback->next()["state"], "playing");
    }

    // Everything sent before has run, and the idle check after it too; leaves what
    // plays paused.
    void sync_paused() {
        for (int i = 0; i < 2; ++i) {
            send(Pause{});
            EXPECT_EQ(playback->next()["state"], "paused");
        }
    }

    template <class F>
    static bool eventually(F f) {
        for (int i = 0; i < 300; ++i) {
            if (f())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static Play play(const std::filesystem::path& path, std::int64_t id,
                     std::optional<double> start = {}, records::ProcessParams params = {},
                     bool looping = false) {
        Play p;
        p.path = path;
        p.id = id;
        p.start = start;
        p.params = params;
        p.looping = looping;
        return p;
    }

    // Pulls `frames` frames that must hold sound. The engine thread may still hold the
    // mixer for its bookkeeping just after an event; the callback then writes silence
    // and the mixer does not move, so such a pull is repeated.
    std::vector<float> pull_sounding(std::size_t frames) {
        std::vector<float> out;
        // Up to 20 s: a busy machine may take long to place the voice.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            out = fake->pull(frames);
            for (float v : out)
                if (v != 0.0f)
                    return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "no sound in " << frames << " frames";
        return out;
    }

    base::FakeClock& clock() { return shared->clock; }

    // What the engine's threads reach after the harness is gone.
    struct Shared {
        base::FakeClock clock;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::shared_ptr<EventInbox> playback = std::make_shared<EventInbox>();
    std::shared_ptr<EventInbox> transport = std::make_shared<EventInbox>();
    std::shared_ptr<FakeOutputDevice> fake;
    std::shared_ptr<midi_out::testing::FakeOutPorts> ports =
        std::make_shared<midi_out::testing::FakeOutPorts>();
    AudioEngineHandle handle;
};

}  // namespace vesk::audio::testing
