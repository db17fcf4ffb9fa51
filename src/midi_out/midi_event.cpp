/*
 * Turns a clip's notes and controls into one time-ordered list of raw channel messages.
 * midi_note_events appends the notes first and the controls second to a fresh list, then sorts by
 * time and, at equal times, by kind_rank. The list is handed back as shared const data, so several
 * threads can read it without a lock once it is built.
 */
#include "midi_out/midi_event.hpp"

#include <algorithm>
#include <compare>

#include "midi/transpose.hpp"

namespace vesk::midi_out {

namespace {

// Note-offs sort first at equal times, note-ons last, everything else between.
int kind_rank(const MidiEvent& e) {
    const std::uint8_t group = e.bytes[0] & 0xF0;
    if (group == 0x80)
        return 0;
    if (group == 0x90)
        return 2;
    return 1;
}

MidiEvent make_event(double time, std::uint8_t status, std::uint8_t d1, std::uint8_t d2,
                     std::uint8_t length) {
    return MidiEvent{time, {status, d1, d2}, length};
}

}  // namespace

std::uint8_t midi_channel_index(std::uint8_t channel) {
    // Handled apart because 0 - 1 would become 255 in the cast.
    if (channel == 0)
        return 0;
    return static_cast<std::uint8_t>(std::min<std::uint8_t>(channel, 16) - 1);
}

MidiEventList midi_note_events(std::span<const midi::MidiNote> notes,
                               std::span<const midi::MidiControl> controls, double length,
                               std::uint8_t drum_notes, std::int32_t semitones,
                               std::optional<std::uint8_t> channel) {
    auto list = std::make_shared<MidiEventListData>();
    list->length = length;
    const std::optional<std::uint8_t> forced =
        channel ? std::optional<std::uint8_t>(midi_channel_index(*channel)) : std::nullopt;
    auto& events = list->events;
    events.reserve(notes.size() * 2 + controls.size());

    for (const midi::MidiNote& note : notes) {
        if (!(note.start < length))  // also false for a NaN length
            continue;
        const std::uint8_t own_channel = note.channel & 0x0F;
        const bool keeps_pitch = drum_notes != 0 && (drum_notes != 1 || own_channel == 9);
        // 64-bit sum: a huge transposition from the page folds exactly, without overflow.
        const std::uint8_t pitch =
            keeps_pitch ? note.pitch : midi::transpose_key(note.pitch, semitones);
        // A note-on with velocity 0 means note-off in MIDI, hence the 1; a value above 127 would
        // set the top bit, which marks a status byte.
        const std::uint8_t velocity =
            note.velocity == 0 ? 1 : std::min<std::uint8_t>(note.velocity, 127);
        const std::uint8_t ch = forced.value_or(own_channel);
        events.push_back(
            make_event(note.start, static_cast<std::uint8_t>(0x90 | ch), pitch, velocity, 3));
        events.push_back(make_event(std::min(note.start + note.length, length),
                                    static_cast<std::uint8_t>(0x80 | ch), pitch, 0, 3));
    }
    for (const midi::MidiControl& control : controls) {
        if (control.time > length)
            continue;
        const std::uint8_t ch = forced.value_or(control.status & 0x0F);
        // The upper four bits keep the kind of message: 0xB7 moved to channel index 9 becomes
        // 0xB9.
        const auto status = static_cast<std::uint8_t>((control.status & 0xF0) | ch);
        // Channel pressure has a single data byte; the unused third byte is zeroed so that equal
        // messages compare equal.
        const std::uint8_t size = (status & 0xF0) == 0xD0 ? 2 : 3;
        events.push_back(make_event(control.time, status, control.data1,
                                    size == 2 ? std::uint8_t{0} : control.data2, size));
    }
    // strong_order gives doubles a total order even with NaN, which the sort needs; stability
    // keeps controls of equal time in their input order.
    std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) {
        const auto order = std::strong_order(a.time, b.time);
        if (order != 0)
            return order < 0;
        return kind_rank(a) < kind_rank(b);
    });
    return list;
}

}  // namespace vesk::midi_out
