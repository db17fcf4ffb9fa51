#pragma once

// The HTTP library's routing and request handling behind an accept loop of our own,
// which the library has no hook for. Each connection gets a thread of its own on which a
// request's whole head must arrive within the head timeout and the head size. Which
// connections hold a place, and which give way when places run short, is counted by
// ConnectionPlaces (connection_places.hpp); this closes the ones it names. A connection
// counts as unproven until a handler vouches for it (its request carried the token).
// An answer to an unproven connection is held to a minimum rate, so a reader that
// reads a few bytes now and then holds its place and its thread for seconds at most.
// Every body is counted as it is read, whatever its framing: past the limit the request
// is answered 413, a body without any length 411, and the connection then ends. An
// exception on a connection thread ends that connection only.
//
// The server lives as long as its connection threads: they keep the owner given to
// start() alive, so a stop need not wait for a thread that is still writing an answer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <httplib.h>

#include "base/result.hpp"
#include "platform/http/connection_places.hpp"
#include "shell/call.hpp"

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
    // Unproven connections of every address together, and of those the places only
    // connections still waiting for their request may take.
    std::size_t max_unproven = 256;
    std::size_t kept_for_new = 32;
    // Idle connections that showed the token, all addresses together.
    std::size_t max_idle_proven = 64;
    std::size_t max_threads = 1024;
    // An answer to an unproven connection: after the grace, at least this many bytes a
    // second go out, or it is closed.
    std::chrono::milliseconds answer_grace{5000};
    std::size_t min_answer_rate = 32 * 1024;
    // The longest body of a request, as sent (chunk framing included).
    std::size_t max_body = 16u << 20;
};

class ConnectionServer final : public httplib::Server {
  public:
    // What a connection that showed the token holds a place for.
    using Place = ConnectionPlaces::Place;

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

    // Called by a handler on the connection's own thread: the share of the calls'
    // memory that the request under way holds, kept until its answer is out (or until
    // release_request_memory), whatever ends it.
    static void hold_request_memory(shell::CallMemory memory);
    // The share held for the request under way; null when none is.
    static shell::CallMemory* request_memory();
    static void release_request_memory();

    struct Connection;

  private:
    void accept_loop();
    // Counts an accepted connection and hands it to a thread, or closes it.
    void take(int fd, std::string address);
    void serve(Connection& connection, std::chrono::steady_clock::time_point accepted);
    // A new connection; false when it found no place.
    bool admit(Connection& connection);
    // The head of a request has arrived / its answer is out (false: the connection ends).
    void answering(Connection& connection);
    bool answered(Connection& connection);
    void release(Connection& connection);
    // Shuts the connections the places named (under mu_).
    void close_all(const ConnectionPlaces::Closes& closes);
    // Discards what the client still sends for a moment, after the last answer.
    void linger(int fd, bool proven) const;

    ConnectionLimits limits_;
    std::weak_ptr<const void> owner_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};  // the read end turns readable at stop
    std::unique_ptr<ElasticPool> pool_;
    std::thread accept_thread_;
    std::mutex mu_;  // guards the members below
    std::uint64_t next_id_ = 0;
    std::unique_ptr<ConnectionPlaces> places_;
    // The open connections by id; one listed here still has its socket open: its
    // thread closes it only after taking it off, under the lock.
    std::unordered_map<ConnectionPlaces::Id, Connection*> open_;
};

}  // namespace vesk::platform::http
