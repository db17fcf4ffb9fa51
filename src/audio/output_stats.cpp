#include "audio/output_stats.hpp"

#include <atomic>

namespace vesk::audio {
namespace {

std::atomic<std::uint64_t> silent_blocks{0};

}  // namespace

std::uint64_t silent_blocks_while_sounding() noexcept {
    return silent_blocks.load(std::memory_order_relaxed);
}

void note_silent_block() noexcept {
    silent_blocks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vesk::audio
