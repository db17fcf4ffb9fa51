/*
 * Edits a vector of voices in place. Adding turns absolute start frames into delays, and the other
 * operations read a delay above 0 as a voice that has not started. New voices go to the back, so
 * the cap can drop the oldest from the front.
 */
#include "synth/voice_list.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vesk::synth {

void add_synth_voices(std::vector<SynthVoice>& voices, std::vector<SynthVoice> added,
                      std::uint64_t now) {
    for (SynthVoice& v : added) {
        if (v.scheduled_start) {
            v.delay = *v.scheduled_start > now ? *v.scheduled_start - now : 0;
            v.scheduled_start.reset();
        }
        // A start of 1069 with `now` at 1010 gives a delay of 59 and a start_frame of 1069 again.
        v.placed = v.until = now;
        v.start_frame = now + v.delay;
        voices.push_back(std::move(v));
    }
    // With 70 voices in the list, the first 6 go.
    if (voices.size() > kMaxSynthVoices)
        voices.erase(voices.begin(),
                     voices.begin() + static_cast<std::ptrdiff_t>(voices.size() - kMaxSynthVoices));
}

void release_synth_voices(std::vector<SynthVoice>& voices) {
    std::erase_if(voices, [](const SynthVoice& v) { return v.delay > 0; });
    for (SynthVoice& v : voices)
        v.released = true;
}

void drop_pending_sequence_notes(std::vector<SynthVoice>& voices) {
    std::erase_if(voices, [](const SynthVoice& v) { return v.from_sequence && v.delay > 0; });
}

void cull_synth_voices(std::vector<SynthVoice>& voices, std::vector<SynthVoice>* retired) noexcept {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < voices.size(); ++i) {
        if (synth_voice_finished(voices[i])) {
            // Comparing size with capacity keeps push_back from reallocating.
            if (retired && retired->size() < retired->capacity())
                retired->push_back(std::move(voices[i]));
            continue;
        }
        if (kept != i)
            voices[kept] = std::move(voices[i]);
        ++kept;
    }
    // Shrinking never reallocates; voices moved into `retired` left empty husks.
    while (voices.size() > kept)
        voices.pop_back();
}

}  // namespace vesk::synth
