#pragma once
// audio/engine_command.hpp: the message on the audio engine's command channel and the
// handle the command layer keeps. Sending never waits; the engine answers only through
// the "playback" and "lab-transport" events.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "midi_out/midi_out_requests.hpp"
#include "records/enumerations.hpp"
#include "records/midi_settings.hpp"
#include "records/notes.hpp"
#include "records/process_params.hpp"

namespace vesk::audio {

// The drum kit that goes with a MIDI file: the sample chosen per role, and the clip's
// part ("Drums" marks the whole clip as drums).
struct PlayKit {
    std::vector<std::pair<records::DrumRole, std::filesystem::path>> slots;
    std::optional<std::string> part;
};

struct Play {
    std::optional<double> start;  // seconds on the sample's timeline
    records::ProcessParams params;
    std::filesystem::path path;
    std::optional<PlayKit> kit;  // present only for MIDI files
    std::int64_t id = 0;
    bool looping = false;
};
struct Pause {};
struct Resume {};
struct Stop {};
struct Seek {
    double seconds = 0;
};
struct SetLoop {
    bool looping = false;
};
struct SetParams {
    records::ProcessParams params;
};
struct SetClick {
    bool enabled = false;
};
struct PlayNotes {
    std::vector<records::NoteEvent> notes;
    records::Preset preset = records::Preset::kKeys;
};
struct StopNotes {};
struct PlaySequence {
    records::Sequence sequence;
};
struct StopSequence {};
struct SetVolume {
    float volume = 0.8f;  // linear gain
};
struct SetOutputDevice {
    std::optional<std::string> name;  // absent: the system default
};
struct SetMidiVoice {
    records::Preset preset = records::Preset::kKeys;
};
struct SetMidiOutput {
    records::MidiOutput output;
};

// In variant order 0..15.
using EngineCommand = std::variant<Play, Pause, Resume, Stop, Seek, SetLoop, SetParams, SetClick,
                                   PlayNotes, StopNotes, PlaySequence, StopSequence, SetVolume,
                                   SetOutputDevice, SetMidiVoice, SetMidiOutput>;

struct AudioEngineHandle {
    base::Sender<EngineCommand> commands;
    // The MIDI-out thread's requests, for the command layer's own: configure, test and
    // release at exit.
    base::Sender<midi_out::MidiOutRequest> midi_out;
};

// Sends one command; a command to an engine that has gone is dropped silently.
void send_engine_command(const AudioEngineHandle& handle, EngineCommand command);

}  // namespace vesk::audio
