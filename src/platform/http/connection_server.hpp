#pragma once

// The HTTP library's routing and request handling behind an accept loop of our own,
// which the library has no hook for. Each connection gets a thread of its own on which a
// request's whole head must arrive within the head timeout. A connection counts as
// unproven until a handler vouches for it (its request carried the token): unproven
// connections of all addresses together are held to a cap, and when a new one comes at
// the cap the oldest unproven one is closed to make room. Proven connections are
// counted apart, per client address. So neither a flood of idle connections nor
// requests sent a byte at a time can keep the page's calls out.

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
    // Proven connections one client address may hold at once.
    std::size_t max_per_address = 256;
    // Unproven connections of every address together.
    std::size_t max_unproven = 256;
    std::size_t max_threads = 1024;
};

class ConnectionServer final : public httplib::Server {
  public:
    ConnectionServer();
    ~ConnectionServer() override;

    // Listens on 127.0.0.1:port (0: a free port); the bound port.
    base::Result<std::uint16_t> bind_loopback(std::uint16_t port);
    // Starts accepting, once the routes are set.
    base::Result<void> start(const ConnectionLimits& limits);
    // Stops accepting, ends every connection's waits and waits for their threads.
    void stop_serving();

    // Called by a handler, on the connection's own thread, once the request has shown
    // the token: from now on the connection counts among its address's proven ones and
    // is never closed to make room. False when that address already holds its share:
    // the connection is then shut and the request must go unanswered.
    bool vouch_for_connection();

    struct Connection;

  private:
    void accept_loop();
    void serve(int fd, std::chrono::steady_clock::time_point accepted);
    // Counts a new unproven connection, closing the oldest one at the cap.
    void admit(const std::shared_ptr<Connection>& connection);
    void release(const Connection& connection);

    ConnectionLimits limits_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};  // the read end turns readable at stop
    std::unique_ptr<ElasticPool> pool_;
    std::thread accept_thread_;
    std::mutex mu_;  // guards the members below and each Connection's state
    std::uint64_t next_serial_ = 0;
    std::map<std::uint64_t, Connection*> unproven_;  // by serial: oldest first
    std::map<std::string, std::size_t> proven_;      // proven connections per address
};

}  // namespace vesk::platform::http
