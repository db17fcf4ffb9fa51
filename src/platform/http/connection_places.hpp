#pragma once

// The browser host's connection places, counted apart from any socket: the serving loop
// tells this what each connection does and closes the ones it names.
//
// A connection counts as unproven until its request shows the token. Unproven ones of
// all addresses together are held to a cap; at the cap a new one closes the one idle
// longest among them. Unproven answers (the page's files) may fill the cap only up to
// the places kept for new connections: past that, the answer going out slowest (bytes
// per second since its request came) is closed, so readers that read a byte now and
// then give way to a page load. An answer younger than the probation is never taken
// for the slowest: it has not had its chance to go out yet.
//
// Proven connections are counted per client address, calls and event streams each in a
// share of their own. Idle proven ones (kept alive between calls) are held to a budget
// of all addresses together, and one past an address's share closes that address's
// idle one first: oldest first in both, so that kept-alive connections never keep a
// page load or its calls out. A proven connection that is answering is never closed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::platform::http {

struct PlaceLimits {
    std::size_t max_unproven = 256;
    // Of the unproven places, those an answer never takes: only connections waiting for
    // their request's head do.
    std::size_t kept_for_new = 32;
    std::size_t max_calls_per_address = 256;
    std::size_t max_streams_per_address = 64;
    std::size_t max_idle_proven = 64;
    std::chrono::milliseconds probation{500};
};

class ConnectionPlaces {
  public:
    using Id = std::uint64_t;
    using Clock = std::chrono::steady_clock;
    enum class Place { call, stream };
    // Idle connections are closed at their reading end only: a request that came just
    // before is still answered. A slow reader, or one refused its share, is closed whole.
    enum class Cut { reading, whole };
    struct Close {
        Id id;
        Cut cut;
        bool operator==(const Close&) const = default;
    };
    using Closes = std::vector<Close>;

    explicit ConnectionPlaces(const PlaceLimits& limits);

    // A new connection: unproven and idle. At the cap the longest idle unproven one makes
    // room, or when none is idle, the slowest answer. False when no place could be made
    // (it is not counted). `closes` receives the connections to close, here and below.
    bool admit(Id id, const std::string& address, Clock::time_point now, Closes& closes);
    // The head of its request has arrived: it is answering from `now`.
    void answering(Id id, Clock::time_point now, Closes& closes);
    // Bytes of the answer under way went out.
    void sent(Id id, std::size_t bytes);
    // Its answer is out and it waits for the next request; false when it was closed
    // meanwhile (it ends).
    bool answered(Id id, Closes& closes);
    // Its request showed the token: it holds a place of `place` from now on. False when
    // its address holds that share with no idle connection to give way (it is to be
    // closed whole, unanswered). One closed to make room before its first request came
    // takes its place back, as a new one with the token would (a burst of connections
    // without it must not cost a caller its kept connection). True also for one closed
    // meanwhile otherwise: its request came first, so it is answered and then ends.
    bool vouch(Id id, Place place, Closes& closes);
    // Whether it was closed to make room.
    bool closed(Id id) const;
    // Its connection has ended.
    void release(Id id);

    struct Counts {
        std::size_t unproven = 0, answering_unproven = 0, idle_proven = 0;
    };
    Counts counts() const;

  private:
    struct Entry {
        std::string address;
        bool unproven = false;  // counted against the unproven cap
        std::optional<Place> place;
        bool answering = false;
        bool fresh = true;  // no request of it has come yet
        bool shut = false;
        bool shut_fresh = false;     // closed to make room while fresh
        std::uint64_t idle_key = 0;  // its key in an idle list while idle
        Clock::time_point since{};   // when its answer began
        std::uint64_t sent = 0;      // bytes of it out
    };

    std::size_t& share(const Entry& e, Place place);
    std::size_t share_limit(Place place) const;
    void list_idle(Entry& e);
    void unlist_idle(Entry& e);
    // Takes it out of every count and list, once.
    void uncount(Entry& e);
    void cut(Id id, Entry& e, Cut how, Closes& closes);
    // The unproven answer going out slowest past its probation, other than `except`.
    std::optional<Id> slowest(Clock::time_point now, Id except) const;

    PlaceLimits limits_;
    std::unordered_map<Id, Entry> entries_;
    std::map<std::uint64_t, Id> idle_unproven_, idle_proven_;  // longest idle first
    std::uint64_t next_key_ = 0;
    std::size_t unproven_ = 0, answering_unproven_ = 0;
    std::map<std::string, std::size_t> calls_, streams_;
};

}  // namespace vesk::platform::http
