// Fuzz target for the Standard MIDI File reader and note model (libFuzzer).
// Not part of the normal build; build and run with ./run_smf_fuzz.sh.
//
// Every input goes through read_smf and parse_midi_file; the results must keep the
// model's promises (caps, ranges, order). The same bytes, read as a note pattern,
// also go through write_midi_file and back.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#include "midi/midi_file.hpp"
#include "midi/midi_writer.hpp"
#include "midi/smf.hpp"

namespace {

using namespace vesk::midi;

// Aborts instead of using assert, so the check also holds in builds with NDEBUG, and libFuzzer
// keeps the input that caused it.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

void check_smf(const Smf& smf) {
    check(!smf.tracks.empty() && smf.tracks.size() <= kMaxSmfTracks, "track count");
    for (const SmfTrack& track : smf.tracks) {
        // Ticks count from the start of the track, so the lower bound begins again at 0 for each
        // one. Equal ticks are allowed.
        std::uint64_t last = 0;
        for (const SmfEvent& e : track.events) {
            check(e.tick >= last && e.tick <= track.end_tick, "event ticks");
            last = e.tick;
            if (const auto* m = std::get_if<SmfChannelMessage>(&e.body)) {
                check(m->status >= 0x80 && m->status <= 0xEF, "channel status");
                check(m->data1 < 0x80 && m->data2 < 0x80, "data bytes");
                // Program change and channel pressure carry a single data byte, so the unused
                // second one must read as 0.
                if (m->status >= 0xC0 && m->status <= 0xDF)
                    check(m->data2 == 0, "one-byte message");
            } else if (const auto* s = std::get_if<SmfSysex>(&e.body)) {
                check(s->status == 0xF0 || s->status == 0xF7, "sysex status");
            } else {
                // The end of a track is kept as end_tick and must not turn up as an event too.
                check(std::get<SmfMeta>(e.body).type != 0x2F, "end of track stored");
            }
        }
    }
}

void check_model(const MidiFile& f) {
    check(f.notes.size() <= kMaxMidiNotes && f.controls.size() <= kMaxMidiControls, "caps");
    check(f.track_count >= 1 && f.track_count <= kMaxSmfTracks, "tracks used");
    if (f.tempo)
        check(*f.tempo >= 20.0 && *f.tempo <= 400.0, "tempo range");
    check(std::isfinite(f.beats_per_bar) && f.beats_per_bar > 0.0, "beats per bar");
    check(std::isfinite(f.length_beats) && f.length_beats >= f.beats_per_bar, "length");
    const double bars = f.length_beats / f.beats_per_bar;
    // 12 beats at 4 to the bar give 3 and pass; 10 beats give 2.5, which is 0.5 from a whole
    // number, and fail. The tolerance grows with the bar count, as rounding errors do.
    check(std::fabs(bars - std::round(bars)) < 1e-6 * bars, "whole bars");
    for (std::size_t i = 0; i < f.notes.size(); ++i) {
        const MidiNote& n = f.notes[i];
        check(std::isfinite(n.start) && n.start >= 0.0, "note start");
        check(std::isfinite(n.length) && n.length >= kMinNoteBeats, "note length");
        check(n.pitch < 128 && n.velocity >= 1 && n.velocity < 128 && n.channel < 16, "note bytes");
        // A note may reach past the end by up to kMinNoteBeats; the tiny factor only absorbs
        // rounding.
        check(n.start + n.length <= (f.length_beats + kMinNoteBeats) * (1 + 1e-12),
              "note inside the length");
        if (i > 0) {
            const MidiNote& p = f.notes[i - 1];
            // Sorted by start and then by pitch; two notes equal in both may follow each other.
            check(p.start < n.start || (p.start == n.start && p.pitch <= n.pitch), "note order");
        }
    }
    // Starting at 1 also covers an empty list, where size() - 1 would wrap around.
    for (std::size_t i = 1; i < f.controls.size(); ++i)
        check(f.controls[i - 1].time <= f.controls[i].time, "control order");
}

// Reads the bytes as two doubles, beats and bpm, followed by notes of 24 bytes each. An input of
// 64 bytes gives two notes, at offsets 16 and 40, and a shorter tail is dropped. bpm is passed on
// as it comes, even when it isn't a number.
void check_writer(const std::uint8_t* data, std::size_t size) {
    if (size < 16)
        return;
    double beats, bpm;
    std::memcpy(&beats, data, 8);
    std::memcpy(&bpm, data + 8, 8);
    if (!std::isfinite(beats))
        beats = 16.0;
    beats = std::fmod(std::fabs(beats), 4096.0);  // keeps the check's tick sums small
    std::vector<vesk::records::SeqNote> notes;
    for (std::size_t p = 16; p + 24 <= size && notes.size() < 4096; p += 24) {
        // Copied field by field with memcpy, since the data needn't be aligned for a double.
        vesk::records::SeqNote n;
        std::memcpy(&n.note, data + p, 4);
        std::memcpy(&n.start, data + p + 4, 8);
        std::memcpy(&n.length, data + p + 12, 8);
        std::memcpy(&n.velocity, data + p + 20, 4);
        notes.push_back(n);
    }
    const auto bytes = write_midi_file(notes, beats, bpm, "fuzz");
    const auto smf = read_smf(bytes);
    check(smf && smf->tracks.size() == 1, "written file reads");
    const auto file = parse_midi_file(bytes);
    check(file && file->tempo, "written file parses with a tempo");
    // The writer may leave notes out, so fewer is fine but more is not.
    check(file->notes.size() <= notes.size(), "no notes invented");
    for (const MidiNote& n : file->notes)
        check(n.start < beats && n.channel == 0, "written notes inside the pattern");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto smf = read_smf(bytes);
    if (smf)
        check_smf(*smf);
    else
        check(smf.error().message == "Not a MIDI file"
                  || smf.error().message == "This MIDI file has no tracks",
              "error text");
    const auto file = parse_midi_file(bytes);
    // Both readers must accept or refuse together. The errors are compared only when both failed,
    // as a success holds none.
    check(bool(file) == bool(smf) && (smf || file.error() == smf.error()), "same verdict");
    if (file) {
        check_model(*file);
        // In format 2 the tracks are separate patterns, and the model counts just one of them.
        check(file->track_count == (smf->format == 2 ? 1 : smf->tracks.size()), "tracks used");
    }
    // Runs for input that isn't MIDI as well, since any 16 bytes make a pattern.
    check_writer(data, size);
    return 0;
}
