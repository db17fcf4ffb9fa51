/*
 * Keeps the books that decide which connections must close, and never touches a socket: each
 * change of state may append to `closes`, which the caller carries out. An id enters through
 * `admit`, moves between `answering` and `answered`, may gain a place through `vouch`, and leaves
 * with `release`. The counters, per-address shares and idle maps must always agree with the flags
 * in each entry, so removals go through `uncount`. There is no locking here; calls must be
 * serialised by the caller.
 */
#include "platform/http/connection_places.hpp"

#include <algorithm>

namespace vesk::platform::http {

ConnectionPlaces::ConnectionPlaces(const PlaceLimits& limits) : limits_(limits) {
    // At least one unproven place keeps the subtraction below from wrapping. Capping the kept
    // places leaves at least one for an answer: a cap of 4 with 10 kept becomes 3 kept.
    limits_.max_unproven = std::max<std::size_t>(1, limits_.max_unproven);
    limits_.kept_for_new = std::min(limits_.kept_for_new, limits_.max_unproven - 1);
}

// Creates a zero count for an address not seen before.
std::size_t& ConnectionPlaces::share(const Entry& e, Place place) {
    return (place == Place::call ? calls_ : streams_)[e.address];
}

std::size_t ConnectionPlaces::share_limit(Place place) const {
    return place == Place::call ? limits_.max_calls_per_address : limits_.max_streams_per_address;
}

// Only draws the key; the caller puts it into the right map. Keys only grow, so the first item of
// either map has been idle longest.
void ConnectionPlaces::list_idle(Entry& e) {
    e.idle_key = next_key_++;
}

// One counter feeds both maps, so erasing a key from both removes at most this entry, and a key
// already gone does nothing.
void ConnectionPlaces::unlist_idle(Entry& e) {
    idle_unproven_.erase(e.idle_key);
    idle_proven_.erase(e.idle_key);
}

// Clears each flag as it lowers the matching count, so a second call, such as `release` after
// `cut`, changes nothing.
void ConnectionPlaces::uncount(Entry& e) {
    unlist_idle(e);
    if (e.unproven) {
        --unproven_;
        if (e.answering)
            --answering_unproven_;
        e.unproven = false;
    }
    if (e.place) {
        auto& shares = *e.place == Place::call ? calls_ : streams_;
        auto it = shares.find(e.address);
        // Addresses that hold nothing are dropped, or the map would grow with every address ever
        // seen.
        if (it != shares.end() && --it->second == 0)
            shares.erase(it);
        e.place.reset();
    }
}

// The entry stays in the map until `release`, so `closed` can report it and `vouch` can still
// restore it.
void ConnectionPlaces::cut(Id id, Entry& e, Cut how, Closes& closes) {
    uncount(e);
    e.shut = true;
    e.shut_fresh = e.fresh;
    closes.push_back({id, how});
}

std::optional<ConnectionPlaces::Id> ConnectionPlaces::slowest(Clock::time_point now,
                                                              Id except) const {
    std::optional<Id> found;
    double lowest = 0;
    for (const auto& [id, e] : entries_) {
        // Entries already cut are no longer unproven, so repeated calls cannot pick the same one
        // twice.
        if (id == except || !e.unproven || !e.answering || now - e.since < limits_.probation)
            continue;
        const double seconds = std::chrono::duration<double>(now - e.since).count();
        // With 4,000 bytes out after 2 seconds the rate is 2,000 bytes per second.
        const double rate = static_cast<double>(e.sent) / seconds;
        if (!found || rate < lowest) {
            found = id;
            lowest = rate;
        }
    }
    return found;
}

bool ConnectionPlaces::admit(Id id, const std::string& address, Clock::time_point now,
                             Closes& closes) {
    // Each cut frees one place, so the loop ends. The id must be new: admitting a present one
    // would count it twice.
    while (unproven_ >= limits_.max_unproven) {
        if (!idle_unproven_.empty()) {
            const Id oldest = idle_unproven_.begin()->second;
            cut(oldest, entries_.at(oldest), Cut::reading, closes);
        } else if (const auto slow = slowest(now, id)) {
            cut(*slow, entries_.at(*slow), Cut::whole, closes);
        } else {
            return false;
        }
    }
    Entry& e = entries_[id];
    e.address = address;
    e.unproven = true;
    ++unproven_;
    list_idle(e);
    idle_unproven_.emplace(e.idle_key, id);
    return true;
}

void ConnectionPlaces::answering(Id id, Clock::time_point now, Closes& closes) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.shut)
        return;
    Entry& e = it->second;
    unlist_idle(e);
    e.fresh = false;
    e.since = now;
    e.sent = 0;
    // A repeated call restarts the measurement but must not count the answer again.
    if (e.answering)
        return;
    e.answering = true;
    if (!e.unproven)
        return;
    ++answering_unproven_;
    // With 256 places and 32 kept, the 225th answer starts this loop. If all the others are within
    // probation, the count stays above the limit for now.
    while (answering_unproven_ > limits_.max_unproven - limits_.kept_for_new) {
        const auto slow = slowest(now, id);
        if (!slow)
            break;
        cut(*slow, entries_.at(*slow), Cut::whole, closes);
    }
}

void ConnectionPlaces::sent(Id id, std::size_t bytes) {
    if (auto it = entries_.find(id); it != entries_.end())
        it->second.sent += bytes;
}

bool ConnectionPlaces::answered(Id id, Closes& closes) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.shut)
        return false;
    Entry& e = it->second;
    // It may be listed already; its old key must go before a new one replaces it.
    unlist_idle(e);
    if (e.answering) {
        e.answering = false;
        if (e.unproven)
            --answering_unproven_;
    }
    list_idle(e);
    if (e.unproven) {
        idle_unproven_.emplace(e.idle_key, id);
        return true;
    }
    if (!e.place)
        return true;
    idle_proven_.emplace(e.idle_key, id);
    while (idle_proven_.size() > limits_.max_idle_proven) {
        const Id oldest = idle_proven_.begin()->second;
        cut(oldest, entries_.at(oldest), Cut::reading, closes);
    }
    // With an idle budget of zero the loop cuts this very connection.
    return !e.shut;
}

bool ConnectionPlaces::vouch(Id id, Place place, Closes& closes) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.place == place)
        return true;
    Entry& e = it->second;
    // A cut entry holds no count or place, so one restored here only gains its share below.
    if (e.shut) {
        if (!e.shut_fresh)
            return true;
        e.shut = e.shut_fresh = false;
    }
    // Cleared before any refusal, so that a connection cut below is not taken for one closed
    // before its request and restored by a later call.
    e.fresh = false;
    while (share(e, place) >= share_limit(place)) {
        // Walks in key order, so the first match is the address's longest idle one.
        auto idle = std::find_if(idle_proven_.begin(), idle_proven_.end(), [&](const auto& item) {
            const Entry& other = entries_.at(item.second);
            return other.address == e.address && other.place == place;
        });
        if (idle == idle_proven_.end()) {
            cut(id, e, Cut::whole, closes);
            return false;
        }
        const Id oldest = idle->second;
        cut(oldest, entries_.at(oldest), Cut::reading, closes);
    }
    ++share(e, place);
    // Moving between shares gives the old one back only after the new one is secured.
    if (e.place) {
        auto& before = *e.place == Place::call ? calls_ : streams_;
        if (--before[e.address] == 0)
            before.erase(e.address);
    } else if (e.unproven) {
        e.unproven = false;
        --unproven_;
        if (e.answering)
            --answering_unproven_;
    }
    e.place = place;
    return true;
}

bool ConnectionPlaces::closed(Id id) const {
    auto it = entries_.find(id);
    return it != entries_.end() && it->second.shut;
}

void ConnectionPlaces::release(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    uncount(it->second);
    entries_.erase(it);
}

ConnectionPlaces::Counts ConnectionPlaces::counts() const {
    return {unproven_, answering_unproven_, idle_proven_.size()};
}

}  // namespace vesk::platform::http
