#pragma once
// midi_audio/clip_buffer.hpp: the buffer a clip is rendered into, piece by piece.
//
// A 3-minute clip is ~70 MB: faulting it in page by page costs more than the render
// itself, so the buffer asks for huge pages, and it is left untouched (not cleared) up
// front: each piece's render clears and fills its own frames, so the first piece's
// pages are the only ones the first sound waits for.

#include <cstddef>
#include <memory>

namespace vesk::midi_audio {

// `values` floats, not initialised, backed by huge pages where the system grants them.
std::unique_ptr<float[]> clip_buffer(std::size_t values);

}  // namespace vesk::midi_audio
