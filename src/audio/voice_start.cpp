// Turning the current playback into a sounding voice: the start frame, the read mode, the
// stretched sound's feed, then the swap into the mixer; and a stretched voice going on
// with new settings from the frame being heard.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "audio/engine_state.hpp"
#include "base/diagnostics.hpp"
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

// What a new stretched voice renders before the mixer has it: what the stream's replace
// writes at once, and a little more.
std::size_t first_frames(const EngineState& state) {
    if (!state.stream)
        return first_feed_frames(state.device_rate);
    return first_feed_frames(state.device_rate, state.stream->replace_write_frames(),
                             state.stream->replace_lead_frames());
}

// A change to a stretched voice renders this much more before the splice: the replace
// comes after the new sound is made, that much later on a busy machine, and the new
// sound is spliced in there.
std::size_t restretch_slack(const EngineState& state) {
    return state.device_rate * 40 / 1000;
}

// The stretch thread keeps `feed` rendered ahead; it starts with the first feed.
void keep_ahead(EngineState& state, const std::shared_ptr<StretchFeed>& feed) {
    if (!state.stretch_ahead) {
        auto started = StretchAhead::start([layer = state.environment.device_layer] {
            if (layer)
                layer->raise_render_thread();
        });
        if (!started) {
            // Without it the voice sounds for as far as its first frames go.
            base::diag("time-stretched playback: ", started.error().message);
            return;
        }
        state.stretch_ahead = std::move(*started);
    }
    state.stretch_ahead->add(feed);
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
        // Primed and its first frames rendered here, before the mixer lock; the stretch
        // thread renders on ahead of the mixer.
        const StretchSettings settings{rate, cur.params.semitones, cur.params.formants,
                                       cur.looping};
        const dsp::ProcessedRegion& r = *region;
        const DecodedAudio* src = source.get();
        // A source still decoding is waited for up to the frames read.
        const auto wait = [&](std::uint64_t from, std::size_t n) {
            wait_for_view(r, *src, shape_ptr, from, n);
        };
        v.fed.feed = make_stretch_feed(VoiceAudio{region, source, shape, audio.shape_source_frames},
                                       cur.params, settings, 0, std::floor(std::max(position, 0.0)),
                                       state.device_rate, first_frames(state), wait);
        keep_ahead(state, v.fed.feed);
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
        m.clicks.cut_pending = true;
        m.voices.push_back(std::move(v));
    }
    hear_changes_now(state);
}

bool restretch_voice(EngineState& state, const records::ProcessParams& params, bool looping) {
    double rate = 1.0;
    if (needed_read_mode(params, rate) != ReadMode::Stretch)
        return false;
    const QueueAhead ahead = queue_ahead(state);
    VoiceAudio audio;
    std::uint64_t from = 0;
    double position = 0;
    std::uint64_t serial = 0;
    {
        MixerLock lock(*state.mixer);
        const Mixer& m = state.mixer->mixer;
        const Voice* v = current_voice(state.mixer->mixer);
        if (!v || !is_fed(v->fed))
            return false;
        // The voice's frame heard where the queue will be replaced: the new sound is made
        // from there, and spliced in where the mixer next reads (later, by the time this
        // takes).
        const RenderedSince since = rendered_since(v->history, change_frame(m, ahead));
        from = v->fed.at > since.frames ? v->fed.at - since.frames : 0;
        from = std::max(from, v->fed.feed->origin());
        position = fed_position(v->fed, from);
        const double len = voice_length(*v);
        if (v->looping && len > 0)
            position = std::fmod(position, len);
        audio = {v->region, v->source, v->shape, v->shape_source_frames};
        serial = v->serial;
    }
    if (audio.source)
        refresh_shape(audio, params);
    const StretchSettings settings{rate, params.semitones, params.formants, looping};
    const dsp::ProcessedRegion& r = *audio.region;
    const DecodedAudio* src = audio.source.get();
    const dsp::RegionShape* shape_ptr = audio.shape ? &*audio.shape : nullptr;
    std::shared_ptr<StretchFeed> feed = make_stretch_feed(
        audio, params, settings, from, position, state.device_rate,
        first_frames(state) + restretch_slack(state),
        [&](std::uint64_t at, std::size_t n) { wait_for_view(r, *src, shape_ptr, at, n); });
    std::shared_ptr<StretchFeed> gone;
    {
        MixerLock lock(*state.mixer);
        Voice* v = current_voice(state.mixer->mixer);
        // The voice was replaced meanwhile (it cannot have been: the engine alone
        // places voices, and it was here).
        if (!v || v->serial != serial || !is_fed(v->fed))
            return false;
        gone = splice_into(v->fed, feed);
        v->params = params;
        v->looping = looping;
    }
    keep_ahead(state, feed);
    hear_changes_now(state);
    return true;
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
