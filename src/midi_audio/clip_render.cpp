#include "midi_audio/clip_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "base/saturating.hpp"
#include "midi/drum_class.hpp"
#include "midi/transpose.hpp"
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

float peak_of(const std::vector<float>& samples) {
    float p = 0;
    for (float v : samples)
        p = std::max(p, std::abs(v));
    return std::max(p, 0.001f);
}

// Frames per entry of a kit sample's table of peaks.
constexpr std::uint64_t kPeakBlock = 64;

// A drum hit set up once: its sample, where and how long it sounds, its read step and
// gain. The sample and its peaks point into what the render itself holds (Impl::kit and
// Impl::kit_peaks).
struct KitHit {
    const float* sample = nullptr;
    const std::vector<float>* peaks = nullptr;  // the sample's, per kPeakBlock frames
    std::uint64_t frames = 0;                   // the sample's
    std::uint64_t start = 0;
    std::uint64_t n = 0;  // frames it sounds
    double q = 1.0;       // read step
    float gain = 0;
    std::uint64_t fade = 1;  // frames of the closing ramp
};

std::vector<float> block_peaks(const std::vector<float>& sample) {
    const std::uint64_t m = sample.size() / 2;
    std::vector<float> out((m + kPeakBlock - 1) / kPeakBlock, 0.0f);
    for (std::uint64_t i = 0; i < 2 * m; ++i)
        out[i / 2 / kPeakBlock] = std::max(out[i / 2 / kPeakBlock], std::abs(sample[i]));
    return out;
}

std::vector<KitHit> kit_hits(const std::vector<KitSound>& kit,
                             const std::vector<std::vector<float>>& peaks,
                             const std::vector<ClipDrumHit>& hits, std::uint64_t tail,
                             std::uint64_t total, std::uint32_t rate) {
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
        k.peaks = &peaks[which];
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

// Adds the part of a hit that falls in frames [from, to) to `dest`, which holds frame
// `from` first.
void add_hit(const KitHit& h, float* dest, std::uint64_t from, std::uint64_t to) {
    if (h.start >= to || h.start + h.n <= from)
        return;
    const std::uint64_t begin = std::max(from, h.start) - h.start;
    const std::uint64_t stop = std::min(to, h.start + h.n) - h.start;
    for (std::uint64_t i = begin; i < stop; ++i) {
        float* out = dest + 2 * (h.start + i - from);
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
            out[c] += (s0 + (s1 - s0) * frac) * g;
        }
    }
}

// Output frames per piece of a hit in the peak bound: short enough to follow a hit's
// decay, long enough to keep the bound's sort small.
constexpr std::uint64_t kBoundPiece = 1024;
// The same for a synthesiser voice, whose envelope changes more slowly.
constexpr std::uint64_t kVoicePiece = 2048;

// The largest absolute value a hit adds in its frames [from, to).
float hit_peak(const KitHit& h, std::uint64_t from, std::uint64_t to) {
    // Frames [from, to) read the sample's frames floor(from q) .. floor((to - 1) q) + 1.
    const auto j0 = static_cast<std::uint64_t>(static_cast<double>(from) * h.q);
    const std::uint64_t j1 =
        std::min(static_cast<std::uint64_t>(static_cast<double>(to - 1) * h.q) + 1, h.frames - 1);
    float p = 0;
    for (std::uint64_t b = j0 / kPeakBlock; b <= j1 / kPeakBlock && b < h.peaks->size(); ++b)
        p = std::max(p, (*h.peaks)[b]);
    return p * h.gain;
}

}  // namespace

struct ClipRender::Impl {
    std::uint32_t rate = 0;
    std::uint64_t clip = 1;
    std::uint64_t tail = 0;
    std::uint64_t total = 1;
    bool looping = false;
    float scale = 1.0f;
    // The kit sounds the hits read, held for as long as the render lives: the source's
    // owner (the engine's sample cache) may drop them while pieces are still to come.
    std::vector<KitSound> kit;
    std::vector<std::vector<float>> kit_peaks;
    std::vector<KitHit> hits;
    // Synthesiser notes as set up, in note order, and their indices by start frame.
    std::vector<synth::SynthVoice> voices;
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> ends;  // start + synth_voice_frames_bound
    std::vector<std::size_t> by_start;
    // The voices sounding at frame `at`, in note order, and the next note by start.
    struct Active {
        std::size_t note = 0;
        synth::SynthVoice voice;
    };
    std::vector<Active> active;
    std::uint64_t at = 0;
    std::size_t next = 0;
    std::vector<float> scratch;  // for voices brought to a frame of a jump
    std::vector<float> folded;   // looping: the tail's frames, rendered once
    bool folded_ready = false;
    std::uint64_t last_sound = 0;  // looping off: one past the last frame that sounds

    void move_to(std::uint64_t frame);
    void raw(float* dest, std::uint64_t from, std::uint64_t to);
    void set_level();
};

// Brings the voices to their state at `frame`: each note that started before it and may
// still sound is rendered from its start up to it, into scratch.
void ClipRender::Impl::move_to(std::uint64_t frame) {
    if (frame == at)
        return;
    active.clear();
    next = 0;
    while (next < by_start.size() && starts[by_start[next]] < frame) {
        const std::size_t i = by_start[next++];
        if (ends[i] <= frame)
            continue;
        Active a{i, voices[i]};
        bool finished = false;
        for (std::uint64_t k = starts[i]; k < frame && !finished;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frame - k, 4096));
            std::fill(scratch.begin(), scratch.end(), 0.0f);
            finished = synth::synth_voice_render(a.voice, scratch.data(), scratch.size(), n,
                                                 static_cast<float>(rate));
            k += n;
        }
        if (!finished)
            active.push_back(std::move(a));
    }
    std::sort(active.begin(), active.end(),
              [](const Active& x, const Active& y) { return x.note < y.note; });
    at = frame;
}

// The frames [from, to) before the fold and the scale, into dest (frame `from` first).
void ClipRender::Impl::raw(float* dest, std::uint64_t from, std::uint64_t to) {
    std::memset(dest, 0, static_cast<std::size_t>(2 * (to - from)) * sizeof(float));
    move_to(from);
    // Notes that start in the range join in note order.
    bool joined = false;
    while (next < by_start.size() && starts[by_start[next]] < to) {
        const std::size_t i = by_start[next++];
        active.push_back({i, voices[i]});
        joined = true;
    }
    if (joined)
        std::sort(active.begin(), active.end(),
                  [](const Active& x, const Active& y) { return x.note < y.note; });
    const auto r = static_cast<float>(rate);
    std::size_t kept = 0;
    for (std::size_t a = 0; a < active.size(); ++a) {
        Active& v = active[a];
        const std::uint64_t k = std::max(from, starts[v.note]);
        const bool finished = synth::synth_voice_render(v.voice, dest + 2 * (k - from),
                                                        static_cast<std::size_t>(2 * (to - k)),
                                                        static_cast<std::size_t>(to - k), r);
        if (!finished) {
            if (kept != a)
                active[kept] = std::move(v);
            ++kept;
        }
    }
    active.resize(kept);
    at = to;
    for (const KitHit& h : hits)
        add_hit(h, dest, from, to);
}

// The scale from a bound on the peak: every voice and every piece of a hit counted at
// its largest value over the frames it sounds, folded as the tail is when looping.
void ClipRender::Impl::set_level() {
    std::vector<std::pair<std::uint64_t, double>> edges;
    const auto add = [&](std::uint64_t lo, std::uint64_t hi, double peak) {
        hi = std::min(hi, total);
        if (lo >= hi || peak <= 0)
            return;
        const auto push = [&](std::uint64_t a, std::uint64_t b) {
            edges.emplace_back(a, peak);
            edges.emplace_back(b, -peak);
        };
        if (!looping) {
            push(lo, hi);
            return;
        }
        if (lo < clip)
            push(lo, std::min(hi, clip));
        for (std::uint64_t x = std::max(lo, clip); x < hi;) {
            const std::uint64_t off = (x - clip) % clip;
            const std::uint64_t run = std::min(hi - x, clip - off);
            push(off, off + run);
            x += run;
        }
    };
    for (std::size_t i = 0; i < voices.size(); ++i) {
        const synth::SynthVoice& v = voices[i];
        const float amp = synth::synth_voice_peak_bound(v);
        for (std::uint64_t k = starts[i]; k < ends[i]; k += kVoicePiece)
            add(k, std::min(k + kVoicePiece, ends[i]),
                amp * synth::synth_voice_level_bound(v, k - starts[i], rate));
    }
    for (const KitHit& h : hits)
        for (std::uint64_t k = 0; k < h.n; k += kBoundPiece) {
            const std::uint64_t e = std::min(k + kBoundPiece, h.n);
            add(h.start + k, h.start + e, hit_peak(h, k, e));
        }
    // Where one ends as another starts they do not overlap: ends first.
    std::sort(edges.begin(), edges.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : x.second < y.second;
    });
    double sum = 0, peak = 0;
    for (const auto& [frame, delta] : edges) {
        sum += delta;
        peak = std::max(peak, sum);
    }
    const auto p = static_cast<float>(peak);
    scale = p > 0.9f ? 0.9f / p : 1.0f;
}

ClipRender::ClipRender(const MidiAudioSource& s, std::uint32_t rate) : impl_(new Impl) {
    Impl& d = *impl_;
    d.rate = rate;
    d.looping = s.looping;
    const auto r = static_cast<double>(rate);
    const double beat = s.beat_length > 0.01 ? s.beat_length : 0.01;
    const double bf = beat * r;
    const double length_beats = s.file ? s.file->length_beats : 0.0;
    const auto max_clip = base::saturating_cast<std::uint64_t>(900.0 * r);
    d.clip =
        std::min(base::saturating_cast<std::uint64_t>(std::round(bf * length_beats)), max_clip);
    if (d.clip == 0)
        d.clip = 1;
    d.tail = 2 * static_cast<std::uint64_t>(rate);
    d.total = d.clip + d.tail;
    d.last_sound = d.clip;
    d.scratch.assign(2 * 4096, 0.0f);
    if (!s.file)
        return;

    for (const synth::ScheduledNote& n : clip_synth_notes(s, bf, d.clip)) {
        d.voices.push_back(synth::synth_voice_new(n.pitch, n.length, n.velocity, s.preset, rate,
                                                  synth::next_seed()));
        d.starts.push_back(n.start);
        d.ends.push_back(n.start + synth::synth_voice_frames_bound(d.voices.back(), rate));
    }
    d.by_start.resize(d.voices.size());
    std::iota(d.by_start.begin(), d.by_start.end(), std::size_t{0});
    std::stable_sort(d.by_start.begin(), d.by_start.end(),
                     [&](std::size_t x, std::size_t y) { return d.starts[x] < d.starts[y]; });

    const auto drum_hits = clip_drum_notes(*s.file, s.drum_notes, bf, d.clip);
    if (!drum_hits.empty() && !s.kit.empty()) {
        d.kit = s.kit;
        for (const KitSound& k : d.kit)
            d.kit_peaks.push_back(k.samples ? block_peaks(*k.samples) : std::vector<float>{});
        d.hits = kit_hits(d.kit, d.kit_peaks, drum_hits, d.tail, d.total, rate);
    }
    d.set_level();
}

ClipRender::~ClipRender() = default;

std::uint64_t ClipRender::frames() const {
    return impl_->looping ? impl_->clip : impl_->total;
}

std::uint64_t ClipRender::clip_frames() const {
    return impl_->clip;
}

float ClipRender::scale() const {
    return impl_->scale;
}

std::uint64_t ClipRender::length() const {
    return impl_->looping ? impl_->clip : impl_->last_sound;
}

void ClipRender::render(float* out, std::uint64_t from, std::uint64_t to) {
    Impl& d = *impl_;
    to = std::min(to, frames());
    if (from >= to)
        return;
    float* dest = out + 2 * from;
    if (d.looping && !d.folded_ready && from < d.tail) {
        // The tail rings on into the loop's start: its frames are rendered once, first.
        d.folded.assign(static_cast<std::size_t>(2 * d.tail), 0.0f);
        d.raw(d.folded.data(), d.clip, d.total);
        d.folded_ready = true;
    }
    d.raw(dest, from, to);
    if (d.looping) {
        // Frame i of the tail adds to frame (i - C) mod C, in the order of i.
        for (std::uint64_t base = d.clip; base + from < d.total; base += d.clip) {
            const std::uint64_t hi = std::min(base + to, d.total);
            for (std::uint64_t i = base + from; i < hi; ++i) {
                dest[2 * (i - base - from)] += d.folded[2 * (i - d.clip)];
                dest[2 * (i - base - from) + 1] += d.folded[2 * (i - d.clip) + 1];
            }
        }
    } else {
        for (std::uint64_t i = to; i > std::max(from, d.clip); --i) {
            if (std::abs(out[2 * (i - 1)]) > 0.0001f || std::abs(out[2 * (i - 1) + 1]) > 0.0001f) {
                d.last_sound = std::max(d.last_sound, i);
                break;
            }
        }
    }
    if (d.scale != 1.0f)
        for (float* v = dest; v != out + 2 * to; ++v)
            *v *= d.scale;
}

}  // namespace vesk::midi_audio
