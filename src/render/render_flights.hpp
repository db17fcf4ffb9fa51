#pragma once

// render/render_flights.hpp: one render per cache key at a time. A second request
// for a key that is being rendered waits for the first and then finds its file in
// the cache, instead of rendering the same thing again beside it.

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

namespace vesk::render {

class RenderFlights {
  public:
    class Ticket {
      public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

      private:
        friend class RenderFlights;
        Ticket(RenderFlights& flights, std::string key) : flights_(flights), key_(std::move(key)) {}
        RenderFlights& flights_;
        std::string key_;
    };

    // Waits while another holder has `key`, then holds it until the ticket goes.
    Ticket enter(const std::string& key);

  private:
    void leave(const std::string& key);

    std::mutex mu_;
    std::condition_variable left_;
    std::unordered_set<std::string> held_;
};

}  // namespace vesk::render
