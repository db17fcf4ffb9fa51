#include "midi_audio/clip_buffer.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace vesk::midi_audio {

std::unique_ptr<float[]> clip_buffer(std::size_t values) {
    std::unique_ptr<float[]> buf(new float[values]);  // mapped, not yet touched
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(buf.get());
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + values * sizeof(float)) / page * page;
    // Advice only: where it is refused the buffer is still good, just slower to fill.
    if (end > first)
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    return buf;
}

}  // namespace vesk::midi_audio
