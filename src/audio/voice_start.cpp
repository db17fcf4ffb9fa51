// Turning the current playback into a sounding voice: the start frame, the read mode, the
// stretched sound's feed, then the swap into the mixer.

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

// The longest the voice before a stretched one sounds on while that is primed: a voice
// whose file stalls waits silent after it.
constexpr std::uint64_t kHoldForStartMs = 150;

}  // namespace

std::size_t first_stretch_frames(const EngineState& state) {
    if (!state.stream)
        return first_feed_frames(state.device_rate);
    return first_feed_frames(state.device_rate, state.stream->replace_write_frames(),
                             state.stream->replace_lead_frames());
}

StretchAhead* stretch_thread(EngineState& state) {
    if (!state.stretch_ahead) {
        StretchHooks hooks;
        hooks.on_start = [layer = state.environment.device_layer] {
            if (layer)
                layer->raise_render_thread();
        };
        // Said on the engine's own event channel, as the stream's errors are.
        hooks.on_failure = [events = state.events_tx](const StretchFailure& f) mutable {
            (void)events.try_send(StretchFailed{f.voice, f.error});
        };
        hooks.before_make = state.environment.before_stretch;
        auto started = StretchAhead::start(std::move(hooks));
        if (!started) {
            // Without it a voice sounds for as far as its first frames go.
            base::diag("time-stretched playback: ", started.error().message);
            return nullptr;
        }
        state.stretch_ahead = std::move(*started);
    }
    return state.stretch_ahead.get();
}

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

    Voice v;
    v.serial = ++voice_serial;
    double rate = 1.0;
    v.read_mode = needed_read_mode(cur.params, rate);
    if (v.read_mode == ReadMode::Stretch) {
        // Primed on the stretch thread once the source has what that reads, which then
        // renders it on ahead of the mixer; meanwhile the voice waits, silent. Nothing
        // here waits for the file.
        const StretchSettings settings{rate, cur.params.semitones, cur.params.formants,
                                       cur.looping};
        v.fed.feed = new_stretch_feed(VoiceAudio{region, source, shape, audio.shape_source_frames},
                                      cur.params, settings, 0, std::floor(std::max(position, 0.0)),
                                      state.device_rate, first_stretch_frames(state), v.serial);
        if (StretchAhead* ahead = stretch_thread(state))
            ahead->add(v.fed.feed);
        else
            v.fed.feed->render(0);  // its first frames, where the source has them now
    }
    v.params = cur.params;
    v.audio = {std::move(region), std::move(source), shape, audio.shape_source_frames};
    v.id = cur.id;
    v.position = position;
    v.time_scale = cur.time_scale;
    v.gain = 0;
    v.target = paused ? 0.0f : 1.0f;
    v.looping = cur.looping;
    v.released = false;

    // A stretched voice sounds once the stretch thread has primed it: what sounds now goes
    // on until then (for a short while at most), as before a change to a stretched voice.
    const bool waits = is_fed(v.fed) && v.fed.feed->ready() == 0 && !paused;
    const auto hold = static_cast<std::uint64_t>(state.device_rate) * kHoldForStartMs / 1000;
    {
        MixerLock lock(*state.mixer);
        Mixer& m = state.mixer->mixer;
        for (auto& other : m.voices) {
            const bool sounding = other.target > 0 && (!other.released || other.hold_for != 0);
            if (waits && sounding) {
                if (other.hold_for == 0)
                    other.hold_until = m.frames_rendered + hold;
                other.hold_for = v.serial;
            } else {
                other.target = 0;
                other.hold_for = 0;
            }
            other.released = true;
        }
        m.clicks.cut_pending = true;
        m.voices.push_back(std::move(v));
    }
    note_voices_let_go(state);
    hear_changes_now(state);
}

void note_voices_let_go(EngineState& state) {
    // Longer than a release's fade and the device's deepest queue.
    state.freeing_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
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
