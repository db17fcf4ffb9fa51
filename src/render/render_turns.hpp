#pragma once

// render/render_turns.hpp: at most one render per processor at a time, two processors
// kept free. A render at the far ends of the controls costs many seconds of processor
// per second of audio, so running more of them than there are processors only slows
// every one down until all pass their time limits together, and renders on every
// processor starve playback beside them; the others wait their turn, in the order they
// came. A waiting render holds no thread: it leaves what to do when its turn comes, and
// the line of waiting renders has a bound, past which a render is refused at once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vesk::render {

// The processors this process may run on (at least 1).
std::size_t processor_count();

// Renders at once on `processors` processors: all but two, at least 1, so that the
// sound stream and the page always find a processor free.
std::size_t render_turn_limit(std::size_t processors);

// How many renders may wait for a turn at once.
inline constexpr std::size_t kMaxWaitingRenders = 32;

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

    // A place in the line of waiting renders, held from the moment a render is asked
    // for until its turn comes (or it ends without one).
    class Place {
      public:
        Place(Place&& other) noexcept : turns_(other.turns_) { other.turns_ = nullptr; }
        Place& operator=(Place&& other) noexcept;
        Place(const Place&) = delete;
        ~Place();

      private:
        friend class RenderTurns;
        explicit Place(RenderTurns& turns) : turns_(&turns) {}
        RenderTurns* turns_;
    };

    // What a render does when its turn comes, or with none when it will get no turn
    // (the turns closed). Called once, outside the turns' lock, on the thread that
    // asked or on the one whose turn ended: it should only hand the work on.
    using Start = std::function<void(std::optional<Turn>)>;

    explicit RenderTurns(std::size_t limit = render_turn_limit(processor_count()),
                         std::size_t max_waiting = kMaxWaitingRenders);

    // A place in the line; none when `max_waiting` places are held or the turns closed.
    std::optional<Place> take_place();

    // Gives `start` a turn: at once when fewer than the limit run and none waits,
    // otherwise once every render that came earlier has started. Once the turns are
    // closed, `start` gets none at once. The place goes when the turn comes.
    void ask(Place place, Start start);

    // take_place and ask, waiting on this thread: none when no place is free, or when
    // `stop` is asked to stop before the turn comes.
    std::optional<Turn> wait(std::stop_token stop);

    // The program is closing: every waiting render gets none, and so do later ones.
    void close();

    // How many may run at once (at least 1); tests set a small one.
    void set_limit(std::size_t limit);
    std::size_t limit() const;
    std::size_t running() const;
    // Renders holding a place: asked for and not yet started.
    std::size_t waiting() const;

  private:
    struct Waiter {
        std::uint64_t ticket;
        Place place;
        Start start;
    };

    // ask, giving the waiter's ticket.
    std::uint64_t enqueue(Place place, Start start);
    // Starts waiters while turns are free; call without the lock.
    void start_waiters();
    // Takes a waiter out of the line; false when it has been started already.
    bool withdraw(std::uint64_t ticket);
    void leave();
    void release_place();

    mutable std::mutex mu_;  // guards the members below
    std::size_t limit_;
    const std::size_t max_waiting_;
    std::size_t running_ = 0;
    std::size_t places_ = 0;
    bool closed_ = false;
    std::deque<Waiter> queue_;  // oldest first
    std::uint64_t next_ticket_ = 0;
};

}  // namespace vesk::render
