#pragma once

// MIDI command results: the notes of a MIDI sample and the port listings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "records/enumerations.hpp"
#include "records/events.hpp"
#include "records/midi_settings.hpp"

namespace vesk::records {

struct MidiClipNote {
    double start = 0;   // beats from the clip's start
    double length = 0;  // beats
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
    std::optional<DrumRole> drum;  // none for a pitched note
};

// "midi_clip".
struct MidiClip {
    std::vector<MidiClipNote> notes;
    double beats = 0;
    double bar_beats = 0;
    std::uint64_t tracks = 0;    // tracks read (a format 2 file gives 1)
    std::uint64_t channels = 0;  // MIDI channels the notes use, 0-16
};

// "midi_inputs". own_port is always false: the program offers no port of its own.
struct MidiInputs {
    std::vector<std::string> ports;
    bool own_port = false;
    MidiClock current;
    DawClock status;
};

// "midi_outputs".
struct MidiOutputs {
    std::vector<std::string> ports;
    bool own_port = false;
    MidiOutput current;
};

void write_json(json::Writer& w, const MidiClipNote& n);
void write_json(json::Writer& w, const MidiClip& c);
void write_json(json::Writer& w, const MidiInputs& m);
void write_json(json::Writer& w, const MidiOutputs& m);

}  // namespace vesk::records
