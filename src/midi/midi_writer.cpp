#include "midi/midi_writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/saturating.hpp"
#include "midi/smf_writer.hpp"

namespace vesk::midi {
namespace {

struct WriterEvent {
    std::uint32_t tick;
    std::uint8_t order;  // 0 note-off, 1 note-on: offs first at equal ticks
    std::uint8_t status;
    std::uint8_t pitch;
    std::uint8_t velocity;
};

std::uint32_t to_tick(double beats) {
    return base::round_saturating<std::uint32_t>((beats > 0.0 ? beats : 0.0) * 480.0);
}

// The length of the longest start of `name` within `limit` bytes that ends on a whole
// UTF-8 character: a track name cut inside one is refused by strict readers.
std::size_t name_bytes_within(std::string_view name, std::size_t limit) {
    if (name.size() <= limit)
        return name.size();
    std::size_t n = limit;
    // A character is at most four bytes: at most three continuation bytes to step over.
    for (int i = 0; i < 3 && n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80; ++i)
        --n;
    return n;
}

}  // namespace

std::vector<std::uint8_t> write_midi_file(std::span<const records::SeqNote> notes, double beats,
                                          double bpm, std::string_view name) {
    const std::uint32_t end = to_tick(beats);

    std::vector<WriterEvent> events;
    events.reserve(notes.size() * 2);
    for (const records::SeqNote& note : notes) {
        const std::uint32_t s = to_tick(note.start);
        if (s >= end)
            continue;
        const std::uint32_t e = to_tick(note.start + note.length);
        const std::uint32_t off = e > s ? std::min(e, end) : s + 1;
        const auto pitch =
            static_cast<std::uint8_t>(std::clamp(base::round_saturating<int>(note.note), 0, 127));
        const auto velocity = static_cast<std::uint8_t>(
            std::clamp(base::round_saturating<int>(note.velocity * 127.0f), 1, 127));
        events.push_back({s, 1, 0x90, pitch, velocity});
        events.push_back({off, 0, 0x80, pitch, 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const WriterEvent& a, const WriterEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });

    // A tempo that is not a number cannot come from the interface; 120 keeps the
    // file valid regardless.
    const double limited_bpm = std::isnan(bpm) ? 120.0 : std::clamp(bpm, 20.0, 400.0);
    const auto us = base::round_saturating<std::uint32_t>(60'000'000.0 / limited_bpm);

    SmfTrack track;
    const std::size_t name_length = name_bytes_within(name, 127);
    track.events.push_back(
        {0, SmfMeta{0x03,
                    std::vector<std::uint8_t>(
                        name.begin(), name.begin() + static_cast<std::ptrdiff_t>(name_length))}});
    track.events.push_back(
        {0, SmfMeta{0x51,
                    {static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
                     static_cast<std::uint8_t>(us)}}});
    track.events.push_back({0, SmfMeta{0x58, {0x04, 0x02, 0x18, 0x08}}});
    for (const WriterEvent& event : events)
        track.events.push_back(
            {event.tick, SmfChannelMessage{event.status, event.pitch, event.velocity}});
    track.end_tick = end;

    Smf smf;
    smf.tracks.push_back(std::move(track));
    smf.format = 0;
    smf.division = 480;
    return smf_bytes(smf, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace vesk::midi
