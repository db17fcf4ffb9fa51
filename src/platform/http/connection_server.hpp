#pragma once

// The HTTP library's routing and request handling behind an accept loop of our own,
// which the library has no hook for: each client address may hold only so many
// connections at once (one more is closed as soon as it is accepted), and each
// connection gets a thread of its own on which a request's whole head must arrive
// within the head timeout. So neither a flood of connections nor requests sent a byte
// at a time can hold the page's calls up.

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
    std::chrono::milliseconds head_timeout{1000};  // the whole head of a request
    std::chrono::milliseconds read_timeout{1000};  // each read of a body
    std::chrono::milliseconds write_timeout{5000};
    // Idle between requests: whole seconds, since every answer tells the client this
    // time and clients close a kept connection a little before it.
    std::chrono::seconds keep_alive_timeout{5};
    std::size_t keep_alive_max_count = 1000;
    std::size_t max_per_address = 256;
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

  private:
    void accept_loop();
    void serve(int fd, std::chrono::steady_clock::time_point accepted);
    // Counts a connection of `address`; false when it already holds its share.
    bool admit(const std::string& address);
    void release(const std::string& address);

    ConnectionLimits limits_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};  // the read end turns readable at stop
    std::unique_ptr<ElasticPool> pool_;
    std::thread accept_thread_;
    std::mutex mu_;                            // guards open_
    std::map<std::string, std::size_t> open_;  // connections per client address
};

}  // namespace vesk::platform::http
