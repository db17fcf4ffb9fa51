#include "midi/midi_render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <variant>

#include "base/saturating.hpp"
#include "midi/midi_file.hpp"
#include "midi/smf.hpp"
#include "midi/transpose.hpp"

namespace vesk::midi {
namespace {

constexpr std::uint64_t kMaxDelta = 268'435'455;  // the largest four-byte VLQ
constexpr std::uint32_t kMaxPeriod = 0xFFFFFF;

void put_vlq(std::vector<std::uint8_t>& out, std::uint64_t value) {
    std::uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

void put_be(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

bool is_tempo(const SmfEvent& e) {
    const auto* meta = std::get_if<SmfMeta>(&e.body);
    return meta != nullptr && meta->type == 0x51 && meta->data.size() >= 3;
}

std::uint32_t period_of(const SmfMeta& m) {
    return (std::uint32_t{m.data[0]} << 16) | (std::uint32_t{m.data[1]} << 8) | m.data[2];
}

std::vector<std::uint8_t> period_bytes(double period) {
    std::uint32_t p = base::round_saturating<std::uint32_t>(period);
    p = std::clamp<std::uint32_t>(p, 1, kMaxPeriod);  // 0 is written as 1
    return {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>((p >> 8) & 0xFF),
            static_cast<std::uint8_t>(p & 0xFF)};
}

void retime(Smf& smf, std::uint32_t target_period) {
    const SmfMeta* earliest = nullptr;
    std::uint64_t earliest_tick = 0;
    for (const auto& track : smf.tracks)
        for (const auto& e : track.events)
            if (is_tempo(e) && (earliest == nullptr || e.tick < earliest_tick)) {
                earliest = &std::get<SmfMeta>(e.body);
                earliest_tick = e.tick;
            }
    if (earliest == nullptr) {
        SmfEvent tempo{0, SmfMeta{0x51, period_bytes(target_period)}};
        auto& events = smf.tracks.front().events;
        events.insert(events.begin(), std::move(tempo));
        return;
    }
    const double x = std::max<std::uint32_t>(period_of(*earliest), 1);
    const double scale = static_cast<double>(target_period) / x;
    for (auto& track : smf.tracks)
        for (auto& e : track.events)
            if (is_tempo(e)) {
                auto& meta = std::get<SmfMeta>(e.body);
                meta.data = period_bytes(scale * static_cast<double>(period_of(meta)));
            }
}

std::vector<std::uint8_t> serialise(const Smf& smf) {
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    put_be(out, smf.format, 2);
    put_be(out, smf.tracks.size(), 2);
    put_be(out, smf.division, 2);
    std::vector<std::uint8_t> data;
    for (const auto& track : smf.tracks) {
        data.clear();
        std::uint64_t previous = 0;
        for (const auto& e : track.events) {
            put_vlq(data, std::min(e.tick - std::min(e.tick, previous), kMaxDelta));
            previous = e.tick;
            if (const auto* m = std::get_if<SmfChannelMessage>(&e.body)) {
                data.push_back(m->status);
                data.push_back(m->data1);
                if (m->status < 0xC0 || m->status > 0xDF)
                    data.push_back(m->data2);
            } else if (const auto* meta = std::get_if<SmfMeta>(&e.body)) {
                data.push_back(0xFF);
                data.push_back(meta->type);
                put_vlq(data, meta->data.size());
                data.insert(data.end(), meta->data.begin(), meta->data.end());
            } else {
                const auto& sysex = std::get<SmfSysex>(e.body);
                data.push_back(sysex.status);
                put_vlq(data, sysex.data.size());
                data.insert(data.end(), sysex.data.begin(), sysex.data.end());
            }
        }
        put_vlq(data,
                std::min(track.end_tick > previous ? track.end_tick - previous : 0, kMaxDelta));
        data.insert(data.end(), {0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be(out, data.size(), 4);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

}  // namespace

std::int32_t midi_render_semitones(const records::ProcessParams& params) {
    return base::round_saturating<std::int32_t>(params.semitones);
}

std::optional<double> midi_render_tempo(const records::ProcessParams& params) {
    if (!params.beat || !(*params.beat > 0.01) || !(std::abs(params.rate - 1.0) > 0.0001))
        return std::nullopt;
    const double rate = std::clamp(params.rate, 0.25, 4.0);
    return std::round(rate * 60.0 / *params.beat * 100.0) / 100.0;
}

base::Result<std::vector<std::uint8_t>> render_midi_bytes(
    std::span<const std::uint8_t> source, const records::ProcessParams& params,
    std::optional<std::string_view> category) {
    VESK_TRY_ASSIGN(const MidiFile model, parse_midi_file(source));
    const bool has_drum_channel = std::any_of(model.notes.begin(), model.notes.end(),
                                              [](const MidiNote& n) { return n.channel == 9; });
    const bool all_drums = !has_drum_channel && category && *category == "Drums";
    const std::int32_t t = midi_render_semitones(params);

    VESK_TRY_ASSIGN(Smf smf, read_smf(source));
    if (t != 0 && !all_drums) {
        for (auto& track : smf.tracks)
            for (auto& e : track.events) {
                auto* m = std::get_if<SmfChannelMessage>(&e.body);
                if (m == nullptr || m->status < 0x80 || m->status > 0xAF)
                    continue;
                if (has_drum_channel && (m->status & 0x0F) == 9)
                    continue;
                m->data1 = transpose_key(m->data1, t);
            }
    }
    if (const auto tempo = midi_render_tempo(params)) {
        const double bpm = std::clamp(*tempo, 20.0, 400.0);
        retime(smf, base::round_saturating<std::uint32_t>(60'000'000.0 / bpm));
    }
    return serialise(smf);
}

base::Result<std::vector<std::uint8_t>> render_midi(const std::filesystem::path& source,
                                                    const records::ProcessParams& params,
                                                    std::optional<std::string_view> category) {
    VESK_TRY_ASSIGN(const auto bytes, read_midi_file_bytes(source));
    return render_midi_bytes(bytes, params, category);
}

}  // namespace vesk::midi
