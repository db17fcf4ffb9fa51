#pragma once

// render/render_turns.hpp: at most one render per processor at a time, two processors
// kept free. A render at the far ends of the controls costs many seconds of processor
// per second of audio, so running more of them than there are processors only slows
// every one down until all pass their time limits together, and renders on every
// processor starve playback beside them; the others wait their turn, in the order they
// came.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vesk::render {

// The processors this process may run on (at least 1).
std::size_t processor_count();

// Renders at once on `processors` processors: all but two, at least 1, so that the
// sound stream and the page always find a processor free.
std::size_t render_turn_limit(std::size_t processors);

class RenderTurns {
  public:
    // Held while one render runs; the next waiting render starts when it goes.
    class Turn {
      public:
        Turn(Turn&& other) noexcept : turns_(other.turns_) { other.turns_ = nullptr; }
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        ~Turn();

      private:
        friend class RenderTurns;
        explicit Turn(RenderTurns& turns) : turns_(&turns) {}
        RenderTurns* turns_;
    };

    explicit RenderTurns(std::size_t limit = render_turn_limit(processor_count()));

    // Waits until fewer than the limit run and every render that came earlier has
    // started; none when `stop` is asked to stop first.
    std::optional<Turn> wait(std::stop_token stop);

    // How many may run at once (at least 1); tests set a small one.
    void set_limit(std::size_t limit);
    std::size_t limit() const;
    std::size_t running() const;
    std::size_t waiting() const;

  private:
    void leave();

    mutable std::mutex mu_;  // guards the members below
    std::condition_variable_any changed_;
    std::size_t limit_;
    std::size_t running_ = 0;
    std::deque<std::uint64_t> queue_;  // tickets of the waiting renders, oldest first
    std::uint64_t next_ticket_ = 0;
};

}  // namespace vesk::render
