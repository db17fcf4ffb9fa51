#pragma once
// midi_audio/clip_buffer.hpp: the zeroed buffer a clip is rendered into, and the work
// on it split over threads.
//
// A 3-minute clip is ~70 MB: faulting it in page by page costs far more than the
// render itself, so the buffer asks for huge pages before its first touch.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vesk::midi_audio {

// `values` zeroed floats, backed by huge pages where the system grants them, their
// pages faulted in by `parts` threads at once.
std::vector<float> zeroed_clip_buffer(std::size_t values, unsigned parts);

// Runs fn(from, to) over `parts` consecutive, disjoint ranges covering [0, frames)
// (fewer when there are fewer frames), each on its own thread and the last on the
// caller's; when a thread can't start its range runs on the caller's thread. Returns
// after every range is done.
void for_frame_ranges(std::uint64_t frames, unsigned parts,
                      const std::function<void(std::uint64_t, std::uint64_t)>& fn);

// The ranges a render splits into on this machine: one per core, at most 8.
unsigned default_render_parts();

}  // namespace vesk::midi_audio
