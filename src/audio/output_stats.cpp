/*
 * Keeps process-wide counters that the audio callback and the engine add to and that readers load
 * at any time without a lock. Each counter stands alone and guards no other data, so relaxed
 * ordering is enough. A struct of several counters is therefore not one consistent snapshot: an
 * update may land between two loads.
 */
#include "audio/output_stats.hpp"

#include <atomic>

namespace vesk::audio {
namespace {

// Constant-initialized, so they hold zero before any dynamic initializer runs; nothing here resets
// them.
std::atomic<std::uint64_t> silent_blocks{0};
std::atomic<std::uint64_t> deferred{0};
std::atomic<std::uint64_t> fed_short{0};
std::atomic<std::uint64_t> holds{0};
std::atomic<std::uint64_t> longest_hold{0};
std::atomic<std::uint64_t> preempted_holds{0};
std::atomic<std::uint64_t> restretch_asked{0};
std::atomic<std::uint64_t> restretch_spliced{0};
std::atomic<std::uint64_t> restretch_again{0};
std::atomic<std::uint64_t> restretch_jump_us{0};
std::atomic<std::uint64_t> restretch_last_from{0};

}  // namespace

std::uint64_t silent_blocks_while_sounding() noexcept {
    return silent_blocks.load(std::memory_order_relaxed);
}

void note_silent_block() noexcept {
    silent_blocks.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t deferred_blocks() noexcept {
    return deferred.load(std::memory_order_relaxed);
}

void note_deferred_block() noexcept {
    deferred.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t fed_frames_short() noexcept {
    return fed_short.load(std::memory_order_relaxed);
}

// Adds a number of frames, unlike the block counters, which go up by one for each call.
void note_fed_short(std::uint64_t frames) noexcept {
    fed_short.fetch_add(frames, std::memory_order_relaxed);
}

MixerHoldStats mixer_hold_stats() noexcept {
    // The order must match the fields of MixerHoldStats; all are the same type, so a swap would
    // still compile.
    return {holds.load(std::memory_order_relaxed), longest_hold.load(std::memory_order_relaxed),
            preempted_holds.load(std::memory_order_relaxed)};
}

void note_mixer_hold(std::uint64_t ns, bool preempted) noexcept {
    holds.fetch_add(1, std::memory_order_relaxed);
    if (preempted)
        preempted_holds.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t seen = longest_hold.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange reloads seen: with 500 stored and ns
    // 800, if another thread stores 900 first, seen becomes 900 and the loop ends, keeping 900.
    while (ns > seen && !longest_hold.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
    }
}

RestretchStats restretch_stats() noexcept {
    return {restretch_asked.load(std::memory_order_relaxed),
            restretch_spliced.load(std::memory_order_relaxed),
            restretch_again.load(std::memory_order_relaxed),
            restretch_jump_us.load(std::memory_order_relaxed),
            restretch_last_from.load(std::memory_order_relaxed)};
}

void note_restretch_asked() noexcept {
    restretch_asked.fetch_add(1, std::memory_order_relaxed);
}

void note_restretch_spliced(double jump_seconds, std::uint64_t from_frame) noexcept {
    // Overwritten by each splice, while the jump below keeps its largest value.
    restretch_last_from.store(from_frame, std::memory_order_relaxed);
    restretch_spliced.fetch_add(1, std::memory_order_relaxed);
    // Fractions of a microsecond are cut off, so 0.25 s gives 250000. jump_seconds must be a
    // distance, not a signed offset, as the result is unsigned.
    const auto us = static_cast<std::uint64_t>(jump_seconds * 1e6);
    std::uint64_t seen = restretch_jump_us.load(std::memory_order_relaxed);
    while (us > seen
           && !restretch_jump_us.compare_exchange_weak(seen, us, std::memory_order_relaxed)) {
    }
}

void note_restretch_made_again() noexcept {
    restretch_again.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vesk::audio
