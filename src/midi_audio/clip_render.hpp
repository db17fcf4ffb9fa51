#pragma once
// midi_audio/clip_render.hpp: a MIDI clip rendered piece by piece into a buffer of its
// whole length, so that it can sound from its first chunk while the rest follows.
//
// Every frame comes out the same to the bit whichever pieces, in whichever order, it was
// rendered in: synthesiser notes add in note order (each with its own seed, taken when
// the render is set up) and drum hits in hit order. The level is fixed before the first
// frame: the true peak is known only once all of it is rendered, so the limit scales
// by a bound on the peak taken from the notes and the kit instead.

#include <cstdint>
#include <memory>

#include "midi_audio/midi_clip_audio.hpp"

namespace vesk::midi_audio {

class ClipRender {
  public:
    // Sets up the notes, the hits and the level; renders nothing yet. The render holds
    // what it reads later (the kit sounds): `source` may go once this returns.
    ClipRender(const MidiAudioSource& source, std::uint32_t rate);
    ~ClipRender();
    ClipRender(const ClipRender&) = delete;
    ClipRender& operator=(const ClipRender&) = delete;

    // Frames of the buffer: the clip's, and without looping its 2 s tail too.
    std::uint64_t frames() const;
    // The clip's own frames (its bars at the beat length).
    std::uint64_t clip_frames() const;
    // What every frame is multiplied by: 0.9 over the peak bound where that exceeds 0.9.
    float scale() const;

    // Renders frames [from, to) (within frames()) into out[2 * from, 2 * to), final:
    // the tail folded in, scaled. What `out` held there is overwritten. Ranges are
    // rendered once each; consecutive ranges cost no more than one.
    void render(float* out, std::uint64_t from, std::uint64_t to);

    // The result's frames once every frame is rendered: at least clip_frames(), with
    // looping off up to the last frame that still sounds (above 0.0001 before the
    // scale). Before that, the length the frames rendered so far show.
    std::uint64_t length() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::midi_audio
