#pragma once
// Test helper: a running engine whose "playback" and "lab-transport" events the test
// reads in order, on the fake output device (pulled by hand) or on a device layer the
// test gives, with a MIDI-out starter the test may replace.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audio/audio_engine.hpp"
#include "audio/fake_output_device.hpp"

namespace vesk::audio::testing {

// One event stream; shared with the detached engine thread, which may emit after the
// test's harness is gone.
struct EventInbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<nlohmann::json> events;
    std::size_t taken = 0;

    EventEmitter emitter(std::shared_ptr<EventInbox> self) {
        return [self](std::string_view payload) {
            std::lock_guard lock(self->mu);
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
    // Every event not taken yet, taking them.
    std::vector<nlohmann::json> drain() {
        std::lock_guard lock(mu);
        std::vector<nlohmann::json> out(events.begin() + static_cast<std::ptrdiff_t>(taken),
                                        events.end());
        taken = events.size();
        return out;
    }
};

struct EngineHarness {
    explicit EngineHarness(std::shared_ptr<OutputDevice> device_layer = nullptr,
                           decltype(EngineEnvironment::start_midi_out) start_midi = {},
                           base::Clock* clock = nullptr,
                           std::shared_ptr<midi_out::MidiOutPortLayer> midi_ports = nullptr,
                           const std::function<void(EngineEnvironment&)>& adjust = {}) {
        if (!device_layer) {
            fake = std::make_shared<FakeOutputDevice>(
                std::vector<FakeOutputDevice::Device>{
                    {"a", {48000, 2, SampleFormat::F32}, {}, "A"}},
                std::optional<std::string>("a"));
            device_layer = fake;
        }
        EngineEnvironment environment(device_layer, clock, std::move(midi_ports));
        environment.start_midi_out = std::move(start_midi);
        if (adjust)
            adjust(environment);
        auto h = start_audio_engine(std::nullopt, 1.0f, playback->emitter(playback),
                                    transport->emitter(transport), std::move(environment));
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

    // Pulls `frames` frames that must hold sound. The engine thread may still hold the
    // mixer for its bookkeeping just after an event; the callback then writes silence
    // and the mixer does not move, so such a pull is repeated.
    std::vector<float> pull_sounding(std::size_t frames) {
        std::vector<float> out;
        for (int attempt = 0; attempt < 100; ++attempt) {
            out = fake->pull(frames);
            for (float v : out)
                if (v != 0.0f)
                    return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "no sound in " << frames << " frames";
        return out;
    }

    std::shared_ptr<EventInbox> playback = std::make_shared<EventInbox>();
    std::shared_ptr<EventInbox> transport = std::make_shared<EventInbox>();
    std::shared_ptr<FakeOutputDevice> fake;
    AudioEngineHandle handle;
};

}  // namespace vesk::audio::testing
