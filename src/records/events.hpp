#pragma once

// Event payloads the worker threads send to the page.

#include <cstdint>
#include <optional>

#include "base/json/writer.hpp"
#include "records/enumerations.hpp"

namespace vesk::records {

// "daw-tempo": the tempo measured from the DAW's clock.
struct DawTempo {
    double bpm = 0;
};

// "daw-clock", and the status field of the "midi_inputs" result.
struct DawClock {
    DawClockState state = DawClockState::kOff;
    std::optional<double> bpm;  // once the tempo is clear
};

// "lab-transport": the note sequencer's transport.
struct LabTransport {
    bool playing = false;
    double beat = 0;
    double bpm = 0;
};

// "record-level": the record-by-sound recorder's level report.
struct RecordLevel {
    float level = 0;    // RMS since the previous report, full scale 1.0
    float seconds = 0;  // since the recording started
    bool done = false;  // the last report, after the full recording time
};

// "take-landed": a take just added to the library.
struct TakeLanded {
    std::int64_t id = 0;
    bool recovered = false;  // rescued from the holding folder at start-up
};

void write_json(json::Writer& w, const DawTempo& e);
void write_json(json::Writer& w, const DawClock& e);
void write_json(json::Writer& w, const LabTransport& e);
void write_json(json::Writer& w, const RecordLevel& e);
void write_json(json::Writer& w, const TakeLanded& e);
// The take controller's state payload: a JSON string.
void write_json(json::Writer& w, CaptureState s);

}  // namespace vesk::records
