#pragma once

// render/render_flights.hpp: one render per cache key at a time. A second request
// for a key that is being rendered waits for the first and then finds its file in
// the cache, instead of rendering the same thing again beside it. A waiting request
// holds no thread: it leaves what to do once the key is free.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace vesk::render {

class RenderFlights {
  public:
    // Holds a key; the next request for it goes on when the ticket goes.
    class Ticket {
      public:
        Ticket(Ticket&& other) noexcept
            : flights_(std::exchange(other.flights_, nullptr)), key_(std::move(other.key_)) {}
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();

      private:
        friend class RenderFlights;
        Ticket(RenderFlights& flights, std::string key)
            : flights_(&flights), key_(std::move(key)) {}
        RenderFlights* flights_;
        std::string key_;
    };

    // Runs `go` with the key held: at once on this thread when no one holds it,
    // otherwise on the thread that lets go of it, after the requests that came earlier.
    // `go` should only hand the work on.
    using Go = std::function<void(Ticket)>;
    void enter(const std::string& key, Go go);

  private:
    void leave(const std::string& key);

    std::mutex mu_;  // guards the member below
    // The keys held, each with the requests waiting for it, oldest first.
    std::unordered_map<std::string, std::deque<Go>> held_;
};

}  // namespace vesk::render
