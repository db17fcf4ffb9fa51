// Notes on the synthesiser: one-off notes (PlayNotes), a looping pattern locked to the
// playing sample's beat grid or to its own tempo (PlaySequence), and the pattern's
// "lab-transport" beats. Stepped on every wake-up of the engine thread.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "audio/engine_state.hpp"
#include "audio/mixer_rewind.hpp"
#include "audio/note_rings.hpp"
#include "base/saturating.hpp"
#include "dsp/rate_pitch.hpp"
#include "records/events.hpp"
#include "records/json_text.hpp"
#include "synth/note_voices.hpp"
#include "synth/voice_list.hpp"

namespace vesk::audio {
namespace {

// Patterns shorter than this schedule nothing: a near-zero length would mean millions
// of loop passes per tick on the engine thread.
constexpr double kShortestPattern = 1.0 / 64.0;
constexpr double kLookAhead = 0.15;

double clamped_bpm(double bpm) {
    if (!(bpm >= 20.0))  // also NaN
        return 20.0;
    return std::min(bpm, 400.0);
}

// The beat quantities of the current playing voice: the first voice that is not
// released, whose target is above 0 and whose params carry a beat above 0.01 s.
struct VoiceBeat {
    double speed = 1.0;
    double output_fpb = 0;   // output frames per beat
    double position = 0;     // beats into the processed sample
    double frames_left = 0;  // output frames before the loop end
    std::uint64_t serial = 0;
    bool looping = false;
};

std::optional<VoiceBeat> playing_voice_beat(const std::optional<PlayingVoice>& v) {
    if (!v || !v->beat || !(*v->beat > 0.01))
        return std::nullopt;
    VoiceBeat b;
    b.speed =
        v->read_mode != ReadMode::Direct && std::isfinite(v->rate) ? dsp::clamp_rate(v->rate) : 1.0;
    const double source_fpb = *v->beat * v->sample_rate;
    if (!(source_fpb > 0) || !std::isfinite(source_fpb))
        return std::nullopt;
    b.output_fpb = source_fpb / b.speed;
    b.position = v->position / source_fpb;
    b.frames_left = std::max(static_cast<double>(v->frames) - v->position, 0.0) / b.speed;
    b.serial = v->serial;
    b.looping = v->looping;
    return b;
}

std::optional<VoiceBeat> playing_voice_beat(const Mixer& m) {
    return playing_voice_beat(playing_voice(m));
}

// The same, with the voice where it stands at mixer frame `at` (not past the count).
std::optional<VoiceBeat> playing_voice_beat(const Mixer& m, std::uint64_t at) {
    std::optional<PlayingVoice> p = playing_voice(m);
    if (p) {
        for (const Voice& v : m.voices) {
            if (v.serial == p->serial) {
                p->position = position_at(v, std::min(at, m.frames_rendered));
                break;
            }
        }
    }
    return playing_voice_beat(p);
}

// Where the beat clock stands at frame `now` against the playing voice (or the
// pattern's own tempo), and where it must go when it is more than 2 ms or any tempo off.
struct ClockStep {
    double now = 0;
    double origin = 0;  // after the step
    double fpb = 0;
    std::uint64_t aligned_voice = 0;
    bool reanchor = false;
};

ClockStep clock_step(const SequencerState& seq, double rate, double now, const ClickClock& clock,
                     const std::optional<VoiceBeat>& voice) {
    ClockStep s{now, clock.origin, clock.beat_frames, voice ? voice->serial : 0, false};
    const double beat_now = (now - s.origin) / s.fpb;
    double target_fpb, offset = 0;
    if (voice) {
        target_fpb = voice->output_fpb;
        const double period = voice->serial == seq.aligned_voice ? 1.0 : 4.0;
        offset = std::fmod(voice->position - beat_now, period);
        if (offset < 0)
            offset += period;
        if (offset >= period / 2)
            offset -= period;
    } else {
        target_fpb = rate * 60.0 / clamped_bpm(seq.sequence->bpm);
    }
    if (std::abs(offset * target_fpb) > 0.002 * rate
        || std::abs(s.fpb - target_fpb) > 0.000001 * target_fpb) {
        s.origin = now - (beat_now + offset) * target_fpb;
        s.fpb = target_fpb;
        s.reanchor = true;
    }
    return s;
}

// Through the ring while it has room; the rest under the lock, which takes in the ring's
// notes first, so the order stays.
void hand_over_notes(SharedMixer& shared, std::vector<synth::SynthVoice> voices) {
    std::size_t i = 0;
    while (i < voices.size() && shared.handover.added_notes.try_push(std::move(voices[i])))
        ++i;
    if (i == voices.size())
        return;
    voices.erase(voices.begin(), voices.begin() + static_cast<std::ptrdiff_t>(i));
    MixerLock lock(shared);
    Mixer& m = shared.mixer;
    add_notes(m, std::move(voices));
}

void emit_transport(EngineState& state, const records::LabTransport& t) {
    if (state.transport_events)
        state.transport_events(records::to_json_text(t));
}

// Notes placed where the queue will be replaced start this much later, for the time
// until the replace: their first frames are then heard, not cut by the splice.
std::size_t note_margin(const EngineState& state) {
    return state.device_rate * 2 / 1000;
}

bool ensure_stream(EngineState& state) {
    if (!state.stream)
        open_output_stream(state);
    return state.stream != nullptr;
}

}  // namespace

void handle(EngineState& state, const PlayNotes& c) {
    if (c.notes.empty() || !ensure_stream(state))
        return;
    // Only the newest 64 are built: the mixer keeps no more.
    auto voices = synth::note_event_voices(c.notes, state.device_rate, c.preset);
    keep_notes_ahead(voices, state.device_rate);
    const QueueAhead ahead = queue_ahead(state);
    {
        // They start where the queue will be replaced, as a one-shot does.
        MixerLock lock(*state.mixer);
        Mixer& m = state.mixer->mixer;
        const std::uint64_t at = change_frame(m, ahead, note_margin(state));
        for (synth::SynthVoice& v : voices) {
            v.scheduled_start = at + v.delay;
            v.delay = 0;
        }
        add_notes(m, std::move(voices));
    }
    hear_changes_now(state);
}

void handle(EngineState& state, const StopNotes&) {
    const QueueAhead ahead = queue_ahead(state);
    {
        MixerLock lock(*state.mixer);
        Mixer& m = state.mixer->mixer;
        release_notes_at(m, false, change_frame(m, ahead));
    }
    hear_changes_now(state);
}

void handle(EngineState& state, const PlaySequence& c) {
    if (!ensure_stream(state))
        return;
    const QueueAhead ahead = queue_ahead(state);
    {
        MixerLock lock(*state.mixer);
        Mixer& m = state.mixer->mixer;
        // From where the queue will be replaced, as a one-shot starts.
        const std::uint64_t at = change_frame(m, ahead);
        const auto now = static_cast<double>(at);
        if (state.seq.sequence && m.click_clock) {
            // A new pattern on the running clock; a new tempo re-anchors on the next tick.
            state.seq.sequence = c.sequence;
            drop_unheard_sequence_notes(m, at);
            state.seq.scheduled_beat = (now - m.click_clock->origin) / m.click_clock->beat_frames;
        } else {
            double fpb, delay;
            if (auto b = playing_voice_beat(m, at)) {
                fpb = b->output_fpb;
                const double to_bar = std::ceil(b->position / 4.0 - 0.000001) * 4.0 - b->position;
                delay = to_bar * fpb;
                if (b->looping)
                    delay = std::min(delay, b->frames_left);
                delay = std::max(delay, 0.0);
                state.seq.aligned_voice = b->serial;
            } else {
                fpb = state.device_rate * 60.0 / clamped_bpm(c.sequence.bpm);
                delay = 0.02 * state.device_rate;
                state.seq.aligned_voice = 0;
            }
            m.click_clock = ClickClock{now + delay, fpb};
            m.clicks.last_clock_beat = kNoClockBeat;
            state.seq.sequence = c.sequence;
            state.seq.scheduled_beat = 0;
            state.seq.last_beat = kNoBeat;
        }
    }
    sequencer_tick(state);
    hear_changes_now(state);
}

void handle(EngineState& state, const StopSequence&) {
    release_sequence_voices(state);
}

void release_sequence_voices(EngineState& state) {
    if (!state.seq.sequence)
        return;
    state.seq.sequence.reset();
    const QueueAhead ahead = queue_ahead(state);
    {
        MixerLock lock(*state.mixer);
        Mixer& m = state.mixer->mixer;
        m.click_clock.reset();
        release_notes_at(m, true, change_frame(m, ahead));
    }
    hear_changes_now(state);
    emit_transport(state, {false, 0, 0});
}

void sequencer_tick(EngineState& state) {
    if (!state.seq.sequence)
        return;
    if (!state.stream) {
        release_sequence_voices(state);
        return;
    }
    SequencerState& seq = state.seq;
    const double rate = state.device_rate;
    SharedMixer& shared = *state.mixer;
    // The beat reported is the one heard: the mixer's count less what the device holds.
    const auto queued = static_cast<double>(state.stream->queued_frames());
    // While nothing changed since the mixer's last block, its view gives the frame count
    // and the playing voice without the lock; the clock is this thread's own. A clock
    // that must move is moved under the lock, from what the mixer holds then.
    std::optional<ClockStep> step;
    if (const auto view = fresh_view(shared)) {
        if (!shared.mixer.click_clock)
            return;
        ClockStep s = clock_step(seq, rate, static_cast<double>(view->frames_rendered),
                                 *shared.mixer.click_clock, playing_voice_beat(view->playing));
        if (!s.reanchor)
            step = s;
    }
    if (!step) {
        MixerLock lock(shared);
        Mixer& m = shared.mixer;
        if (!m.click_clock)
            return;
        step = clock_step(seq, rate, static_cast<double>(m.frames_rendered), *m.click_clock,
                          playing_voice_beat(m));
        if (step->reanchor) {
            m.click_clock = ClickClock{step->origin, step->fpb};
            drop_unheard_sequence_notes(m, m.frames_rendered);
            seq.scheduled_beat = (step->now - step->origin) / step->fpb;
            seq.last_beat = kNoBeat;
        }
    }
    seq.aligned_voice = step->aligned_voice;
    const double now = step->now, origin = step->origin, fpb = step->fpb;

    // Notes of the next 150 ms, on exact frames of the clock.
    const records::Sequence& pattern = *seq.sequence;
    const double w = std::max(seq.scheduled_beat, 0.0);
    const double h = (now + kLookAhead * rate - origin) / fpb;
    const double beats = pattern.beats;
    if (w < h && std::isfinite(beats) && beats >= kShortestPattern) {
        std::vector<std::pair<double, records::SeqNote>> kept;
        const double first = std::floor(w / beats), last = std::floor(h / beats);
        for (double j = first; j <= last; j += 1.0) {
            for (const records::SeqNote& n : pattern.notes) {
                if (!std::isfinite(n.start))
                    continue;
                double start = std::fmod(n.start, beats);
                if (start < 0)
                    start += beats;
                const double t = start + j * beats;
                if (w <= t && t < h)
                    kept.emplace_back(t, n);
            }
        }
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // The mixer keeps the newest 64 voices; building more would be wasted.
        if (kept.size() > synth::kMaxSynthVoices)
            kept.erase(kept.begin(),
                       kept.end() - static_cast<std::ptrdiff_t>(synth::kMaxSynthVoices));
        if (!kept.empty()) {
            const auto notes = synth::schedule_sequence_notes(kept, {origin, fpb});
            auto voices = synth::sequence_note_voices(notes, state.device_rate, pattern.preset);
            keep_notes_ahead(voices, state.device_rate);
            hand_over_notes(shared, std::move(voices));
        }
    }
    seq.scheduled_beat = std::max(seq.scheduled_beat, h);

    const double b = (now - queued - origin) / fpb;
    const double whole = std::floor(b);
    const std::int64_t beat = base::saturating_cast<std::int64_t>(whole);
    if (beat != seq.last_beat) {
        seq.last_beat = beat;
        emit_transport(state, {true, b, 60.0 * rate / fpb});
    }
}

}  // namespace vesk::audio
