#include "midi_audio/clip_buffer.hpp"

#include <algorithm>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "base/spawn.hpp"

namespace vesk::midi_audio {

std::vector<float> zeroed_clip_buffer(std::size_t values, unsigned parts) {
    std::vector<float> buf;
    buf.reserve(values);  // mapped, not yet touched
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(buf.data());
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + values * sizeof(float)) / page * page;
    // Advice only: where it is refused the buffer is still good, just slower to fill.
    if (end > first) {
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
        // The kernel zeroes each new page as it faults in: the bulk of the cost, so the
        // pages are faulted in on several threads before the (then cheap) fill.
        const std::uint64_t pages = (end - first) / page;
        for_frame_ranges(pages, parts, [&](std::uint64_t from, std::uint64_t to) {
            (void)madvise(reinterpret_cast<void*>(first + from * page), (to - from) * page,
                          MADV_POPULATE_WRITE);
        });
    }
    buf.resize(values);
    return buf;
}

void for_frame_ranges(std::uint64_t frames, unsigned parts,
                      const std::function<void(std::uint64_t, std::uint64_t)>& fn) {
    const std::uint64_t n = std::clamp<std::uint64_t>(parts, 1, std::max<std::uint64_t>(frames, 1));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(n));
    const auto bound = [&](std::uint64_t k) {
        return frames / n * k + std::min(k, frames % n);
    };
    for (std::uint64_t k = 0; k + 1 < n; ++k) {
        const std::uint64_t from = bound(k), to = bound(k + 1);
        auto t = base::spawn_named("vesk-clip-part", [&fn, from, to] { fn(from, to); });
        if (t)
            threads.push_back(std::move(*t));
        else
            fn(from, to);
    }
    fn(bound(n - 1), frames);
    for (std::thread& t : threads)
        t.join();
}

unsigned default_render_parts() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace vesk::midi_audio
