#pragma once
// audio/event_relay.hpp: carries Ended reports from the device's real-time thread to the
// engine's event channel.
//
// The channel (a mutex and a growing queue) is not safe to touch from the real-time
// thread, so the callback writes the id into a fixed ring of 64 slots and releases a
// semaphore (no lock, no allocation); the relay's own thread "vesk-audio-evt" moves the
// ids on with a non-blocking send. A report that finds the ring or the channel full is
// lost, as the engine's bounded channel would lose it.

#include <array>
#include <atomic>
#include <cstdint>
#include <semaphore>
#include <thread>

#include "audio/engine_event.hpp"
#include "base/result.hpp"

namespace vesk::audio {

class EventRelay final : public EndedSink {
  public:
    // Starts the relay thread; fails with "spawn vesk-audio-evt: ..." when it cannot.
    static base::Result<std::unique_ptr<EventRelay>> start(base::Sender<EngineEvent> events);
    ~EventRelay() override;  // stops and joins the thread

    void post_ended(const Ended& ended) noexcept override;

  private:
    explicit EventRelay(base::Sender<EngineEvent> events);
    void run();

    base::Sender<EngineEvent> events_;
    // Multi-producer ring: a slot is claimed by a ticket, published by its sequence.
    struct Slot {
        std::atomic<std::uint64_t> sequence{0};
        Ended ended;
    };
    std::array<Slot, kEngineEventCapacity> slots_;
    std::atomic<std::uint64_t> head_{0};  // next ticket to claim
    std::uint64_t tail_ = 0;              // relay thread only
    std::counting_semaphore<1 << 20> pending_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vesk::audio
