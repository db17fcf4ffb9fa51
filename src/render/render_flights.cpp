/*
 * Lets one holder at a time proceed for each key. The first to enter runs at once, while later
 * callers queue under the key in order of arrival. Destroying a Ticket calls leave(), which starts
 * the next in the queue or drops the key.
 */
#include "render/render_flights.hpp"

#include <optional>

namespace vesk::render {

RenderFlights::Ticket::~Ticket() {
    if (flights_ != nullptr)
        flights_->leave(key_);
}

void RenderFlights::enter(const std::string& key, Go go) {
    {
        std::lock_guard lock(mu_);
        auto [it, fresh] = held_.try_emplace(key);
        if (!fresh) {
            it->second.push_back(std::move(go));
            return;
        }
    }
    // Called with the lock released, because a Ticket destroyed inside `go` calls leave(), which
    // takes the same lock.
    go(Ticket(*this, key));
}

void RenderFlights::leave(const std::string& key) {
    std::optional<Go> next;
    {
        std::lock_guard lock(mu_);
        auto it = held_.find(key);
        if (it == held_.end())
            return;
        if (it->second.empty()) {
            held_.erase(it);
            return;
        }
        // The key stays in the map during the handover, so a newcomer queues and cannot run beside
        // the next holder.
        next.emplace(std::move(it->second.front()));
        it->second.pop_front();
    }
    (*next)(Ticket(*this, key));
}

}  // namespace vesk::render
