#include "render/render_flights.hpp"

namespace vesk::render {

RenderFlights::Ticket::~Ticket() {
    flights_.leave(key_);
}

RenderFlights::Ticket RenderFlights::enter(const std::string& key) {
    std::unique_lock lock(mu_);
    left_.wait(lock, [&] { return !held_.contains(key); });
    held_.insert(key);
    return Ticket(*this, key);
}

void RenderFlights::leave(const std::string& key) {
    {
        std::lock_guard lock(mu_);
        held_.erase(key);
    }
    left_.notify_all();
}

}  // namespace vesk::render
