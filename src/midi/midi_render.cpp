/*
 * Renders a variation of a MIDI file by reading the source bytes twice. The note model only tells
 * whether the drum channel is in use; the event layer is what gets edited and written back. Keys
 * are transposed in place first, then the tempo events are rescaled when the parameters call for a
 * new tempo. An error from either reader is returned before anything is changed.
 */
#include "midi/midi_render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <variant>

#include "base/saturating.hpp"
#include "midi/midi_file.hpp"
#include "midi/smf.hpp"
#include "midi/smf_writer.hpp"
#include "midi/transpose.hpp"

namespace vesk::midi {
namespace {

constexpr std::uint32_t kMaxPeriod = 0xFFFFFF;

// The size check is what lets period_of read three bytes; a shorter tempo event is left as it is.
bool is_tempo(const SmfEvent& e) {
    const auto* meta = std::get_if<SmfMeta>(&e.body);
    return meta != nullptr && meta->type == 0x51 && meta->data.size() >= 3;
}

std::uint32_t period_of(const SmfMeta& m) {
    return (std::uint32_t{m.data[0]} << 16) | (std::uint32_t{m.data[1]} << 8) | m.data[2];
}

// Rounds and limits the period to what three bytes hold, high byte first: 500,000 becomes 07 A1
// 20.
std::vector<std::uint8_t> period_bytes(double period) {
    std::uint32_t p = base::round_saturating<std::uint32_t>(period);
    p = std::clamp<std::uint32_t>(p, 1, kMaxPeriod);  // 0 is written as 1
    return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>((p >> 8) & 0xFF),
            static_cast<std::uint8_t>(p & 0xFF)};
}

// Scales every tempo by one factor, so that the earliest becomes target_period and the others keep
// their ratio to it. With tempos 500,000 and 250,000 and a target of 333,333 the factor is
// 0.666666, which gives 333,333 and 166,667. At equal ticks the first one in track order counts as
// the earliest.
void retime(Smf& smf, std::uint32_t target_period) {
    const SmfMeta* earliest = nullptr;
    std::uint64_t earliest_tick = 0;
    for (const auto& track : smf.tracks)
        for (const auto& e : track.events)
            if (is_tempo(e) && (earliest == nullptr || e.tick < earliest_tick)) {
                earliest = &std::get<SmfMeta>(e.body);
                earliest_tick = e.tick;
            }
    // Without a tempo there is nothing to scale, so one goes in at tick 0. front() needs at least
    // one track, which read_smf promises.
    if (earliest == nullptr) {
        SmfEvent tempo{0, SmfMeta{0x51, period_bytes(target_period)}};
        auto& events = smf.tracks.front().events;
        events.insert(events.begin(), std::move(tempo));
        return;
    }
    // Read before the loop below, which overwrites the event that earliest points to. The lower
    // limit of 1 keeps a stored period of 0 from dividing by zero.
    const double x = std::max<std::uint32_t>(period_of(*earliest), 1);
    const double scale = static_cast<double>(target_period) / x;
    for (auto& track : smf.tracks)
        for (auto& e : track.events)
            if (is_tempo(e)) {
                auto& meta = std::get<SmfMeta>(e.body);
                meta.data = period_bytes(scale * static_cast<double>(period_of(meta)));
            }
}

}  // namespace

std::int32_t midi_render_semitones(const records::ProcessParams& params) {
    return base::round_saturating<std::int32_t>(params.semitones);
}

std::optional<double> midi_render_tempo(const records::ProcessParams& params) {
    // The comparisons are negated so that a NaN beat or rate also ends here with no new tempo.
    if (!params.beat || !(*params.beat > 0.01) || !(std::abs(params.rate - 1.0) > 0.0001))
        return std::nullopt;
    const double rate = std::clamp(params.rate, 0.25, 4.0);
    // A beat of 0.5 s at rate 1.5 gives 1.5 * 60 / 0.5 = 180 BPM.
    return std::round(rate * 60.0 / *params.beat * 100.0) / 100.0;
}

base::Result<std::vector<std::uint8_t>> render_midi_bytes(
    std::span<const std::uint8_t> source, const records::ProcessParams& params,
    std::optional<std::string_view> category) {
    VESK_TRY_ASSIGN(const MidiFile model, parse_midi_file(source));
    const bool has_drum_channel = std::any_of(model.notes.begin(), model.notes.end(),
                                              [](const MidiNote& n) { return n.channel == 9; });
    // The category counts only when no note is on channel index 9; otherwise the channel alone
    // tells drums from the rest.
    const bool all_drums = !has_drum_channel && category && *category == "Drums";
    const std::int32_t t = midi_render_semitones(params);

    VESK_TRY_ASSIGN(Smf smf, read_smf(source));
    if (t != 0 && !all_drums) {
        for (auto& track : smf.tracks)
            for (auto& e : track.events) {
                auto* m = std::get_if<SmfChannelMessage>(&e.body);
                // 0x80 to 0xAF are note-off, note-on and key pressure, whose first data byte is a
                // key. In other messages that byte means something else and must not move.
                if (m == nullptr || m->status < 0x80 || m->status > 0xAF)
                    continue;
                if (has_drum_channel && (m->status & 0x0F) == 9)
                    continue;
                m->data1 = transpose_key(m->data1, t);
            }
    }
    if (const auto tempo = midi_render_tempo(params)) {
        // A second limit after the one on the rate: 480 BPM becomes 400, a period of 150,000.
        const double bpm = std::clamp(*tempo, 20.0, 400.0);
        retime(smf, base::round_saturating<std::uint32_t>(60'000'000.0 / bpm));
    }
    return smf_bytes(smf);
}

base::Result<std::vector<std::uint8_t>> render_midi(const std::filesystem::path& source,
                                                    const records::ProcessParams& params,
                                                    std::optional<std::string_view> category) {
    VESK_TRY_ASSIGN(const auto bytes, read_midi_file_bytes(source));
    return render_midi_bytes(bytes, params, category);
}

}  // namespace vesk::midi
