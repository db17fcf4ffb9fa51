#pragma once
// audio/audio_engine.hpp: starting the audio engine, the long-lived thread "vesk-audio"
// that owns everything the program plays: the output stream, the shared mixer, the
// current sample playback and the decoded-sample cache. Nothing else touches that state.
// It starts the MIDI-out thread too and waits on its notices; a MIDI-out thread that
// can't start leaves a diagnostic line and the engine plays without it.
//
// The engine opens the output device on the first command that needs sound, closes it
// after more than 90 s without sound, on a stream error and on SetOutputDevice, and
// reopens it on demand. It ends when every command sender is gone.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "audio/engine_command.hpp"
#include "audio/output_device.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "midi_out/midi_out_thread.hpp"
#include "midi_out/port_layer.hpp"

namespace vesk::audio {

// Emits one named event to all windows; the argument is the payload's JSON text. The
// shell binds the event name ("playback", "lab-transport"). Callable from any thread;
// never blocks on the interface.
using EventEmitter = std::function<void(std::string_view payload_json)>;

struct EngineEnvironment {
    EngineEnvironment() = default;
    explicit EngineEnvironment(std::shared_ptr<OutputDevice> device, base::Clock* clock_ = nullptr,
                               std::shared_ptr<midi_out::MidiOutPortLayer> ports = nullptr)
        : device_layer(std::move(device)), clock(clock_), midi_ports(std::move(ports)) {}

    std::shared_ptr<OutputDevice> device_layer;  // PulseAudio in the program, a fake in tests
    base::Clock* clock = nullptr;                // idle release; null: the system clock
    // MIDI out's ports (RtMidi in the program, a fake in tests); null: a system without
    // MIDI ports.
    std::shared_ptr<midi_out::MidiOutPortLayer> midi_ports;
    // Starts the MIDI-out thread; null: midi_out::start_midi_out. Tests put a starter
    // here whose thread never runs, as when the spawn fails.
    std::function<midi_out::MidiOutSender(base::Sender<midi_out::MidiOutNotice>,
                                          midi_out::MidiPortOpener)>
        start_midi_out;
    // Runs on the MIDI clip renderer's thread before each render; null: nothing. Tests
    // hold a render there to see the engine answer meanwhile.
    std::function<void()> before_clip_render;
    // Runs there before each later piece of a clip that already sounds; null: nothing.
    // Tests hold the rest of a render there.
    std::function<void()> before_clip_piece;
    // Runs on a load's thread before it opens the file a play names; null: nothing.
    // Tests hold a load there, as a file whose open never returns would.
    std::function<void(const std::filesystem::path&)> before_load;
    // Runs on the engine thread before each command; null: nothing. Tests keep the
    // engine thread busy there.
    std::function<void(const EngineCommand&)> before_command;
    // Runs on the stretch thread before it makes or primes a time-stretched voice's
    // feed; null: nothing. Tests fail an allocation there.
    std::function<void()> before_stretch;
};

// Starts "vesk-audio" with the "output_device" setting (absent: the default device), the
// initial volume and the "playback" and "lab-transport" emitters. Fails with
// "spawn audio thread" when the thread cannot start (the program then stops).
base::Result<AudioEngineHandle> start_audio_engine(std::optional<std::string> device_name,
                                                   float volume, EventEmitter playback_events,
                                                   EventEmitter transport_events,
                                                   EngineEnvironment environment);

}  // namespace vesk::audio
