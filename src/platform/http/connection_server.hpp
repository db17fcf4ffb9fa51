#pragma once

// The HTTP library's routing and request handling behind an accept loop of our own,
// which the library has no hook for. Each connection gets a thread of its own on which a
// request's whole head must arrive within the head timeout and the head size. A
// connection counts as unproven until a handler vouches for it (its request carried the
// token): unproven connections of all addresses together are held to a cap, and when a
// new one comes at the cap, the one idle longest among them is closed to make room.
// Idle means waiting for a request: a connection whose request has arrived is answered
// first, whatever comes after it. Proven connections are counted apart, per client
// address, calls and event streams each in a share of their own. So neither a flood of
// connections, nor requests sent a byte at a time, nor a page's dropped event streams
// can keep the page's calls out or cut the page's files.
//
// The server lives as long as its connection threads: they keep the owner given to
// start() alive, so a stop need not wait for a thread that is still writing an answer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "base/result.hpp"

namespace vesk::platform::http {

class ElasticPool;

struct ConnectionLimits {
    std::chrono::milliseconds head_timeout{15000};  // the whole head of a request
    std::chrono::milliseconds read_timeout{1000};   // each read of a body
    std::chrono::milliseconds write_timeout{5000};
    // Idle between requests: whole seconds, since every answer tells the client this
    // time and clients close a kept connection a little before it.
    std::chrono::seconds keep_alive_timeout{5};
    std::size_t keep_alive_max_count = 1000;
    // The longest head (request line and headers) read from any client.
    std::size_t max_head = 64 * 1024;
    // Proven connections one client address may hold at once for calls, and for event
    // streams.
    std::size_t max_per_address = 256;
    std::size_t max_streams_per_address = 64;
    // Unproven connections of every address together.
    std::size_t max_unproven = 256;
    std::size_t max_threads = 1024;
};

class ConnectionServer final : public httplib::Server {
  public:
    // What a connection that showed the token holds a place for.
    enum class Place { call, stream };

    ConnectionServer();
    ~ConnectionServer() override;

    // Listens on 127.0.0.1:port (0: a free port); the bound port.
    base::Result<std::uint16_t> bind_loopback(std::uint16_t port);
    // Starts accepting, once the routes are set. Every connection thread keeps `owner`
    // alive (the object that holds this server and what its handlers use).
    base::Result<void> start(const ConnectionLimits& limits, std::weak_ptr<const void> owner);
    // Stops accepting, ends every connection's waits to read and waits for their threads
    // until `deadline`. The threads still running then (an answer still going out)
    // finish on their own. May be called again.
    void stop_serving(std::chrono::steady_clock::time_point deadline);

    // Called by a handler, on the connection's own thread, once the request has shown
    // the token: from now on the connection counts among its address's proven ones of
    // that place and is never closed to make room. False when that address already
    // holds its share: the connection is then shut and the request must go unanswered.
    bool vouch_for_connection(Place place);

    // Called by a handler on the connection's own thread: this answer is the
    // connection's last, and says so. For a request answered before its body was read:
    // what the client still sends is thrown away for a moment, so that it reads the
    // answer rather than a reset, and is never read as a request.
    static void close_after_answer(httplib::Request& req);

    // The socket of the connection this thread serves; -1 on other threads.
    static int current_socket();

    struct Connection;

  private:
    void accept_loop();
    void serve(Connection& connection, std::chrono::steady_clock::time_point accepted);
    // Counts a new unproven connection, closing the longest idle one at the cap; false
    // when every unproven connection is answering a request (the new one is refused).
    bool admit(const std::shared_ptr<Connection>& connection);
    // The head of a request has arrived / its answer is out.
    void answering(Connection& connection);
    bool answered(Connection& connection);
    void release(Connection& connection);
    // Discards what the client still sends for a moment, after the last answer.
    void linger(int fd) const;

    ConnectionLimits limits_;
    std::weak_ptr<const void> owner_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};  // the read end turns readable at stop
    std::unique_ptr<ElasticPool> pool_;
    std::thread accept_thread_;
    std::mutex mu_;  // guards the members below and each Connection's state
    std::uint64_t next_serial_ = 0;
    std::size_t unproven_ = 0;                   // unproven connections counted against the cap
    std::map<std::uint64_t, Connection*> idle_;  // idle unproven ones, longest idle first
    std::map<std::string, std::size_t> calls_, streams_;  // proven places per address
};

}  // namespace vesk::platform::http
