/*
 * Passes reports from posting threads to the engine's channel through a ring drained by one
 * thread. Producers claim a slot by advancing head_, publish it through its sequence and release
 * pending_; run() wakes on that and forwards reports in ticket order. The destructor releases the
 * same semaphore so that a sleeping thread sees stop_.
 */
#include "audio/event_relay.hpp"

#include "base/spawn.hpp"

namespace vesk::audio {

EventRelay::EventRelay(base::Sender<EngineEvent> events) : events_(std::move(events)) {
    for (std::size_t i = 0; i < slots_.size(); ++i)
        slots_[i].sequence.store(i, std::memory_order_relaxed);
}

base::Result<std::unique_ptr<EventRelay>> EventRelay::start(base::Sender<EngineEvent> events) {
    std::unique_ptr<EventRelay> relay(new EventRelay(std::move(events)));
    EventRelay* raw = relay.get();
    // Returning the unique_ptr leaves the object at the same address, so raw stays valid until the
    // destructor joins.
    VESK_TRY_ASSIGN(relay->thread_, base::spawn_named("vesk-audio-evt", [raw] { raw->run(); }));
    return relay;
}

EventRelay::~EventRelay() {
    stop_.store(true, std::memory_order_release);
    pending_.release();
    if (thread_.joinable())
        thread_.join();
}

// Bounded MPMC ring after Vyukov: a producer claims ticket t when slot t % 64 carries
// sequence t, writes, then publishes sequence t + 1; the consumer frees the slot with
// sequence t + 64.
void EventRelay::post_ended(const Ended& ended) noexcept {
    std::uint64_t ticket = head_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[ticket % slots_.size()];
        const std::uint64_t seq = slot.sequence.load(std::memory_order_acquire);
        if (seq == ticket) {
            if (head_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed)) {
                slot.ended = ended;
                slot.sequence.store(ticket + 1, std::memory_order_release);
                pending_.release();
                return;
            }
        } else if (seq < ticket) {
            // With 64 slots, ticket 64 finds slot 0 still at sequence 1 until run() stores 64
            // there.
            return;  // full: the report is lost
        } else {
            ticket = head_.load(std::memory_order_relaxed);
        }
    }
}

void EventRelay::run() {
    for (;;) {
        pending_.acquire();
        for (;;) {
            Slot& slot = slots_[tail_ % slots_.size()];
            // A claimed but unpublished slot also ends the drain; its producer's later release
            // wakes the thread again.
            if (slot.sequence.load(std::memory_order_acquire) != tail_ + 1)
                break;
            // Copied before the sequence store, after which a producer may overwrite the slot.
            const Ended ended = slot.ended;
            slot.sequence.store(tail_ + slots_.size(), std::memory_order_release);
            ++tail_;
            (void)events_.try_send(ended);
        }
        if (stop_.load(std::memory_order_acquire))
            return;
    }
}

}  // namespace vesk::audio
