#include "midi_audio/midi_clip_audio.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/saturating.hpp"
#include "midi/drum_class.hpp"
#include "midi/transpose.hpp"
#include "midi_audio/clip_buffer.hpp"
#include "synth/synth_voice.hpp"

namespace vesk::midi_audio {
namespace {

std::uint64_t frame_of(double beats, double beat_frames) {
    return base::saturating_cast<std::uint64_t>(std::round(beats * beat_frames));
}

std::vector<synth::ScheduledNote> clip_synth_notes(const MidiAudioSource& s, double beat_frames,
                                                   std::uint64_t clip_frames) {
    std::vector<synth::ScheduledNote> out;
    if (s.drum_notes == midi::kDrumModeAll)
        return out;
    for (const midi::MidiNote& n : s.file->notes) {
        if (s.drum_notes == midi::kDrumModeChannel10 && n.channel == 9)
            continue;
        const std::uint64_t start = frame_of(n.start, beat_frames);
        if (start >= clip_frames)
            continue;
        synth::ScheduledNote note;
        note.start = start;
        note.length = base::saturating_cast<std::uint64_t>(n.length * beat_frames);
        note.velocity = static_cast<float>(n.velocity) / 127.0f;
        note.pitch = static_cast<float>(midi::transpose_key(n.pitch, s.transpose));
        out.push_back(note);
    }
    return out;
}

}  // namespace

int tom_semitones(std::uint8_t pitch) {
    switch (pitch) {
        case 41:
            return -5;
        case 43:
            return -3;
        case 45:
            return -1;
        case 47:
            return 1;
        case 48:
            return 3;
        case 50:
            return 5;
        default:
            return 0;
    }
}

std::vector<ClipDrumHit> clip_drum_notes(const midi::MidiFile& file, std::uint8_t drum_notes,
                                         double beat_frames, std::uint64_t clip_frames) {
    std::vector<ClipDrumHit> out;
    if (drum_notes != midi::kDrumModeChannel10 && drum_notes != midi::kDrumModeAll)
        return out;
    for (const midi::MidiNote& n : file.notes) {
        if (!midi::is_drum_note(drum_notes, n.channel))
            continue;
        const std::uint64_t start = frame_of(n.start, beat_frames);
        if (start < clip_frames)
            out.push_back({start, n.pitch, n.velocity});
    }
    return out;
}

std::vector<std::uint64_t> closed_hat_starts(std::span<const ClipDrumHit> hits) {
    std::vector<std::uint64_t> out;
    for (const ClipDrumHit& h : hits)
        if (h.pitch == 42 || h.pitch == 44)
            out.push_back(h.start);
    return out;
}

namespace {

float peak_of(const std::vector<float>& samples) {
    float p = 0;
    for (float v : samples)
        p = std::max(p, std::abs(v));
    return std::max(p, 0.001f);
}

// A drum hit set up once: its sample, where and how long it sounds, its read step and
// gain.
struct KitHit {
    const float* sample = nullptr;
    std::uint64_t frames = 0;  // the sample's
    std::uint64_t start = 0;
    std::uint64_t n = 0;  // frames it sounds
    double q = 1.0;       // read step
    float gain = 0;
    std::uint64_t fade = 1;  // frames of the closing ramp
};

std::vector<KitHit> kit_hits(const std::vector<KitSound>& kit, const std::vector<ClipDrumHit>& hits,
                             std::uint64_t tail, std::uint64_t total, std::uint32_t rate) {
    std::vector<float> gains;
    gains.reserve(kit.size());
    for (const KitSound& k : kit)
        gains.push_back(k.samples ? 0.5f / peak_of(*k.samples) : 0.0f);
    const auto ramp = static_cast<std::uint64_t>(0.005 * static_cast<double>(rate));
    const auto hats = closed_hat_starts(hits);
    std::vector<KitHit> out;
    out.reserve(hits.size());
    for (const ClipDrumHit& h : hits) {
        const records::DrumRole role = midi::drum_class_of_pitch(h.pitch);
        std::size_t which = kit.size();
        for (std::size_t i = 0; i < kit.size(); ++i) {
            if (kit[i].role == role && kit[i].samples) {
                which = i;
                break;
            }
        }
        if (which == kit.size())
            continue;
        const std::vector<float>& sample = *kit[which].samples;
        const std::uint64_t m = sample.size() / 2;
        if (m == 0)
            continue;
        std::uint64_t longest = tail;
        if (h.pitch == 46) {
            // An open hi-hat is choked by the next closed one.
            for (std::uint64_t e : hats) {
                if (e > h.start) {
                    longest = std::min(e - h.start, tail);
                    break;
                }
            }
        }
        KitHit k;
        k.sample = sample.data();
        k.frames = m;
        k.start = h.start;
        k.q = std::exp2(static_cast<double>(tom_semitones(h.pitch)) / 12.0);
        const auto fit = static_cast<std::uint64_t>(std::floor(static_cast<double>(m) / k.q));
        k.n = std::min({longest, total - h.start, fit});
        k.gain = static_cast<float>(h.velocity) * gains[which] / 127.0f;
        k.fade = std::max<std::uint64_t>(std::min(k.n, ramp), 1);
        out.push_back(k);
    }
    return out;
}

// Adds the part of a hit that falls in frames [from, to) of `buf`.
void add_hit(const KitHit& h, float* buf, std::uint64_t from, std::uint64_t to) {
    const std::uint64_t begin = std::max(from, h.start) - h.start;
    const std::uint64_t end = std::min(to, h.start + h.n);
    if (end <= h.start || begin >= end - h.start)
        return;
    const std::uint64_t stop = end - h.start;
    float* out = buf + 2 * h.start;
    for (std::uint64_t i = begin; i < stop; ++i) {
        const double x = static_cast<double>(i) * h.q;
        const auto j = static_cast<std::uint64_t>(x);
        const std::uint64_t j2 = std::min(j + 1, h.frames - 1);
        const auto frac = static_cast<float>(x - static_cast<double>(j));
        float g = h.gain;
        if (i + h.fade >= h.n)
            g *= static_cast<float>(h.n - i) / static_cast<float>(h.fade);
        for (std::uint64_t c = 0; c < 2; ++c) {
            const float s0 = h.sample[2 * j + c];
            const float s1 = h.sample[2 * j2 + c];
            out[2 * i + c] += (s0 + (s1 - s0) * frac) * g;
        }
    }
}

}  // namespace

ClipAudio render_midi_clip_audio(const MidiAudioSource& s, std::uint32_t rate) {
    return render_midi_clip_audio(s, rate, default_render_parts());
}

ClipAudio render_midi_clip_audio(const MidiAudioSource& s, std::uint32_t rate, unsigned parts) {
    ClipAudio result;
    result.sample_rate = rate;
    const auto r = static_cast<double>(rate);
    const double beat = s.beat_length > 0.01 ? s.beat_length : 0.01;
    const double bf = beat * r;
    const double length_beats = s.file ? s.file->length_beats : 0.0;
    const auto max_clip = base::saturating_cast<std::uint64_t>(900.0 * r);
    std::uint64_t clip =
        std::min(base::saturating_cast<std::uint64_t>(std::round(bf * length_beats)), max_clip);
    if (clip == 0)
        clip = 1;
    const std::uint64_t tail = 2 * static_cast<std::uint64_t>(rate);
    const std::uint64_t total = clip + tail;
    std::vector<float>& buf = result.samples;
    buf = zeroed_clip_buffer(static_cast<std::size_t>(2 * total), parts);
    if (!s.file)
        return result;

    const auto notes = clip_synth_notes(s, bf, clip);
    synth::render_synth_notes(notes, s.preset, rate, buf.data(), buf.size());

    const auto hits = clip_drum_notes(*s.file, s.drum_notes, bf, clip);
    if (!hits.empty() && !s.kit.empty()) {
        const std::vector<KitHit> prepared = kit_hits(s.kit, hits, tail, total, rate);
        // Each frame gets the hits that cover it in note order whichever range renders
        // it, so the sum is the same to the bit as one pass over the whole clip.
        for_frame_ranges(total, parts, [&](std::uint64_t from, std::uint64_t to) {
            for (const KitHit& h : prepared)
                add_hit(h, buf.data(), from, to);
        });
    }

    std::uint64_t length = clip;
    if (s.looping) {
        for (std::uint64_t i = clip; i < total; ++i) {
            const std::uint64_t k = (i - clip) % clip;
            buf[2 * k] += buf[2 * i];
            buf[2 * k + 1] += buf[2 * i + 1];
        }
    } else {
        for (std::uint64_t i = total; i > clip; --i) {
            if (std::abs(buf[2 * (i - 1)]) > 0.0001f || std::abs(buf[2 * (i - 1) + 1]) > 0.0001f) {
                length = i;
                break;
            }
        }
    }
    buf.resize(static_cast<std::size_t>(2 * length));
    std::vector<float> peaks(std::max(parts, 1u), 0.0f);
    std::atomic<unsigned> next_peak{0};
    for_frame_ranges(length, parts, [&](std::uint64_t from, std::uint64_t to) {
        float p = 0;
        for (std::uint64_t i = 2 * from; i < 2 * to; ++i)
            p = std::max(p, std::abs(buf[i]));
        peaks[next_peak.fetch_add(1)] = p;
    });
    const float peak = *std::max_element(peaks.begin(), peaks.end());
    if (peak > 0.9f) {
        const float scale = 0.9f / peak;
        for_frame_ranges(length, parts, [&](std::uint64_t from, std::uint64_t to) {
            for (std::uint64_t i = 2 * from; i < 2 * to; ++i)
                buf[i] *= scale;
        });
    }
    // No shrink_to_fit: it would copy the whole clip into new memory, for at most the
    // 2 s tail's room.
    return result;
}

}  // namespace vesk::midi_audio
