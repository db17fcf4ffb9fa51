// The report of a voice's end once it is heard (voice_end.hpp).

#include "audio/voice_end.hpp"

#include <algorithm>
#include <vector>

#include "audio/engine_state.hpp"

namespace vesk::audio {

void note_voice_end(EngineState& state, const Ended& ended) {
    auto held = std::find_if(state.ends_held.begin(), state.ends_held.end(),
                             [&](const HeldEnd& e) { return e.ended.serial == ended.serial; });
    if (ended.over) {
        // The mixer let the voice go: its end beyond a step back (reported now), or
        // released (nothing to report). Not held: reported already.
        if (held != state.ends_held.end() && held->ended.frame == ended.frame) {
            state.ends_held.erase(held);
            if (!ended.released)
                emit(state, ended_status(ended.id));
        }
        return;
    }
    if (held != state.ends_held.end())
        held->ended = ended;  // it ended again, after a step back
    else
        state.ends_held.push_back({ended, state.clock.now()});
    report_heard_ends(state);
}

void report_heard_ends(EngineState& state) {
    if (state.ends_held.empty())
        return;
    const QueueAhead ahead = queue_ahead(state);
    std::vector<std::int64_t> heard;
    std::vector<Voice> gone;
    gone.reserve(state.ends_held.size());
    {
        MixerLock lock(*state.mixer);
        Mixer& m = state.mixer->mixer;
        const std::uint64_t from = change_frame(m, ahead);
        const auto now = state.clock.now();
        for (std::size_t i = 0; i < state.ends_held.size();) {
            const Ended e = state.ends_held[i].ended;
            Voice* v = nullptr;
            for (Voice& x : m.voices)
                if (x.serial == e.serial && !x.released)
                    v = &x;
            // Gone from the list: the mixer's word on it is on its way (an end whose
            // word was lost, or whose mixer was replaced, is let go after a while).
            // Playing on from before its end: nothing to report (an end that comes
            // again is posted again).
            const bool waiting = !v && now - state.ends_held[i].noted < kHeldEndAtMost;
            const bool resumed = v && v->ended_at != e.frame;
            if (waiting || (v && !resumed && from < e.frame)) {
                ++i;  // not heard yet
                continue;
            }
            if (v && !resumed) {
                heard.push_back(e.id);
                gone.push_back(std::move(*v));
                if (v != &m.voices.back())
                    *v = std::move(m.voices.back());
                m.voices.pop_back();
            }
            state.ends_held[i] = state.ends_held.back();
            state.ends_held.pop_back();
        }
    }
    for (Voice& v : gone)
        free_voice(*state.mixer, v);
    for (const std::int64_t id : heard)
        emit(state, ended_status(id));
}

bool ends_held(const EngineState& state) noexcept {
    return !state.ends_held.empty();
}

}  // namespace vesk::audio
