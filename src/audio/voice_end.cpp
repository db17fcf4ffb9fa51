// The report of a voice's end once it is heard (voice_end.hpp).

#include "audio/voice_end.hpp"

#include <vector>

#include "audio/engine_state.hpp"

namespace vesk::audio {

void note_voice_end(EngineState& state, const Ended& ended) {
    for (Ended& held : state.ends_held) {
        if (held.serial == ended.serial) {
            held = ended;  // it ended again, after a step back
            report_heard_ends(state);
            return;
        }
    }
    state.ends_held.push_back(ended);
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
        for (std::size_t i = 0; i < state.ends_held.size();) {
            const Ended e = state.ends_held[i];
            Voice* v = nullptr;
            for (Voice& x : m.voices)
                if (x.serial == e.serial && !x.released)
                    v = &x;
            // Stopped, replaced, or playing on from before its end: nothing to report
            // (an end that comes again is posted again).
            const bool over = !v || v->ended_at != e.frame;
            if (!over && from < e.frame) {
                ++i;  // not heard yet
                continue;
            }
            if (!over) {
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
