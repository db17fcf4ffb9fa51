#pragma once
// audio/audio_engine.hpp: starting the audio engine, the long-lived thread "vesk-audio"
// that owns everything the program plays: the output stream, the shared mixer, the
// current sample playback and the decoded-sample cache. Nothing else touches that state.
//
// The engine opens the output device on the first command that needs sound, closes it
// after more than 90 s without sound, on a stream error and on SetOutputDevice, and
// reopens it on demand. It ends when every command sender is gone.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/engine_command.hpp"
#include "audio/output_device.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

namespace vesk::audio {

// Emits one named event to all windows; the argument is the payload's JSON text. The
// shell binds the event name ("playback", "lab-transport"). Callable from any thread;
// never blocks on the interface.
using EventEmitter = std::function<void(std::string_view payload_json)>;

struct EngineEnvironment {
    std::shared_ptr<OutputDevice> device_layer;  // PulseAudio in the program, a fake in tests
    base::Clock* clock = nullptr;                // idle release; null: the system clock
};

// Starts "vesk-audio" with the "output_device" setting (absent: the default device), the
// initial volume and the "playback" and "lab-transport" emitters. Fails with
// "spawn audio thread" when the thread cannot start (the program then stops).
base::Result<AudioEngineHandle> start_audio_engine(std::optional<std::string> device_name,
                                                   float volume, EventEmitter playback_events,
                                                   EventEmitter transport_events,
                                                   EngineEnvironment environment);

}  // namespace vesk::audio
