// Turning the current playback into a sounding voice: the start frame, the read mode, the
// stretcher's creation and priming, then the swap into the mixer.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "audio/engine_state.hpp"
#include "dsp/rate_pitch.hpp"

namespace vesk::audio {
namespace {

std::atomic<std::uint64_t> voice_serial{0};

// A play this close after a region's start decodes from its crossfade's frames first.
constexpr double kBlendFirstWithin = 10.0;

// Waits until frames [p, p + n) of the region are readable, or the decode has ended.
void wait_for_view(const dsp::ProcessedRegion& region, const DecodedAudio& source,
                   const dsp::RegionShape* shape, std::uint64_t p, std::size_t n) {
    if (!source.progress)  // decoded in one piece
        return;
    DecodeProgress& progress = *source.progress;
    std::unique_lock lock(progress.mutex);
    progress.changed.wait(lock, [&] {
        if (progress.done.load(std::memory_order_acquire))
            return true;
        const SourceView view = source_view(region, &source, p, n, shape);
        return view.begin <= p && view.ready >= std::min<std::uint64_t>(p + n, view.frames);
    });
}

}  // namespace

bool leaves_file_as_is(const records::ProcessParams& p) {
    return !p.reverse && !p.normalize && !p.region_start && !p.region_end && p.fade_in <= 0
           && p.fade_out <= 0 && p.gain_db == 0;
}

ReadMode needed_read_mode(const records::ProcessParams& p, double& rate) {
    rate = 1.0;
    const bool finite = std::isfinite(p.rate);
    const double clamped = finite ? dsp::clamp_rate(p.rate) : 1.0;
    if (p.mode == records::Mode::kRepitch) {
        if (finite && std::abs(clamped - 1.0) > 0.0001) {
            rate = clamped;
            return ReadMode::Varispeed;
        }
        return ReadMode::Direct;
    }
    if (std::abs(p.semitones) > 0.001 || (finite && std::abs(clamped - 1.0) > 0.0001)) {
        rate = clamped;
        return ReadMode::Stretch;
    }
    return ReadMode::Direct;
}

void start_voice(EngineState& state, VoiceAudio audio, std::optional<double> start, bool paused) {
    std::shared_ptr<const dsp::ProcessedRegion> region = std::move(audio.region);
    std::shared_ptr<const DecodedAudio> source = std::move(audio.source);
    const std::optional<dsp::RegionShape>& shape = audio.shape;
    if (!state.current || !region)
        return;
    const CurrentPlayback& cur = *state.current;

    // Start frame: timeline seconds to a frame of the region, clamped into it.
    double position = 0;
    if (start) {
        const double s = region->sample_rate;
        const double lo = static_cast<double>(region->start_frame) / s;
        const double hi = static_cast<double>(region->end_frame) / s;
        const double t = std::clamp(*start / cur.time_scale, lo, hi);
        const double x = region->reversed ? static_cast<double>(region->end_frame) - t * s
                                          : t * s - static_cast<double>(region->start_frame);
        position =
            region->frames == 0 ? 0.0 : std::clamp(x, 0.0, static_cast<double>(region->frames - 1));
        if (std::isnan(position))
            position = 0;
    }

    // Ahead of what is decoded, the decoder is asked to decode from here first (from
    // the frames a region's crossfade blends its tail with, when it plays from near its
    // start).
    if (source) {
        auto at = region->start_frame + static_cast<std::uint64_t>(std::max(position, 0.0));
        if (shape && shape->blend == dsp::RegionShape::Blend::Tail
            && position < kBlendFirstWithin * region->sample_rate)
            at = shape->start - shape->blend_frames;
        request_frames_from(*source, at);
    }
    const dsp::RegionShape* shape_ptr = shape ? &*shape : nullptr;

    Voice v;
    double rate = 1.0;
    v.read_mode = needed_read_mode(cur.params, rate);
    if (v.read_mode == ReadMode::Stretch) {
        // Created and primed here, before the mixer lock.
        v.stretcher =
            dsp::Stretcher::create(region->sample_rate, cur.params.semitones, cur.params.formants);
        std::uint64_t p = static_cast<std::uint64_t>(std::max(position, 0.0));
        const dsp::ProcessedRegion& r = *region;
        const bool looping = cur.looping;
        SourceView view;
        dsp::prime_stretcher(*v.stretcher, rate, [&](float* out, std::size_t n) {
            // A source still decoding is waited for up to the frames read here.
            if (source)
                wait_for_view(r, *source, shape_ptr, p, n);
            view = source_view(r, source.get(), p, n, shape_ptr);
            p = read_source_frames(view, p, n, looping && view.complete, out);
        });
        if (looping && view.complete && view.frames > 0)
            p %= view.frames;
        v.stretch_pos = p;
        v.semitones_applied = cur.params.semitones;
        v.formants_applied = cur.params.formants;
    }
    v.params = cur.params;
    v.region = std::move(region);
    v.source = std::move(source);
    v.shape = shape;
    v.shape_source_frames = audio.shape_source_frames;
    v.id = cur.id;
    v.position = position;
    v.serial = ++voice_serial;
    v.time_scale = cur.time_scale;
    v.gain = 0;
    v.target = paused ? 0.0f : 1.0f;
    v.looping = cur.looping;
    v.released = false;

    {
        MixerLock lock(*state.mixer);
        Mixer& m = state.mixer->mixer;
        for (auto& other : m.voices) {
            other.released = true;
            other.target = 0;
        }
        m.click_amp = 0;
        m.voices.push_back(std::move(v));
    }
    hear_changes_now(state);
}

VoiceAudio voice_audio(std::shared_ptr<const DecodedAudio> audio, const records::ProcessParams& p) {
    VoiceAudio out;
    dsp::ProcessedRegion bounds;
    bounds.sample_rate = audio->sample_rate;
    if (audio->progress && !p.reverse && !p.normalize && !availability(*audio).complete) {
        // Still decoding: the region, gain and fades are taken for the declared length.
        const std::uint64_t frames = allocated_frames(*audio);
        bounds.frames = frames;
        if (!leaves_file_as_is(p))
            out.shape = dsp::region_shape(frames, audio->sample_rate, p);
        out.shape_source_frames = frames;
    } else {
        const std::span<const float> whole = whole_samples(*audio);
        bounds.frames = whole.size() / 2;
        if (!leaves_file_as_is(p))
            out.shape = dsp::full_region_shape(whole, audio->sample_rate, p);
        out.shape_source_frames = whole.size() / 2;
    }
    bounds.end_frame = bounds.frames;
    if (out.shape) {
        bounds.frames = out.shape->frames;
        bounds.start_frame = out.shape->start;
        bounds.end_frame = out.shape->end;
        bounds.reversed = out.shape->reversed;
    }
    out.region = std::make_shared<const dsp::ProcessedRegion>(std::move(bounds));
    out.source = std::move(audio);
    return out;
}

void apply_voice_params(EngineState& state, std::optional<double> start, bool paused) {
    if (!state.current)
        return;
    start_voice(state, voice_audio(state.current->audio, state.current->params), start, paused);
}

}  // namespace vesk::audio
