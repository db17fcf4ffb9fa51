#pragma once

// One accepted connection as the HTTP library reads and writes it. The head of each
// request (its request line and headers) must arrive whole before a deadline, however
// slowly its bytes trickle in, and within a size (the library keeps every header it
// reads, however many, and a line of any length); after the head, each read of the body waits at
// most the read timeout. Every wait to read ends as soon as the server stops; answers already under
// way are still written out, each write waiting at most the write timeout for the client to take
// any of what is queued.
//
// The body is counted as it is read, whatever its framing (chunk sizes and trailers
// included): past its limit, or when the request gave it no length, reads fail and the
// stream says why. An answer may be held to a minimum rate: after a grace, its bytes
// must go out at least that fast, or the write fails. No write waits in the kernel: a
// reader that does not read holds the thread no longer than its deadline.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <httplib.h>

namespace vesk::platform::http {

class ConnectionStream final : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    // `stop_fd` turns readable when the server stops.
    ConnectionStream(int fd, int stop_fd, std::chrono::milliseconds read_timeout,
                     std::chrono::milliseconds write_timeout, std::size_t max_head);

    // Waits for the first byte of the next request until `until`; false when the
    // connection ended, stayed idle or the server stops.
    bool wait_for_request(Clock::time_point until);
    // The next request's head must be complete by `deadline`.
    void expect_head(Clock::time_point deadline);
    // Whether the head expected last never arrived whole (it timed out, broke off or
    // grew past its size).
    bool head_unfinished() const { return in_head_; }

    // What the body after the head may be: up to `limit` bytes as sent, or none at all
    // when the request has a body without a length.
    enum class BodyRefusal { none, too_large, no_length };
    void expect_body(std::size_t limit, bool length_given);
    // Why the last read of the body failed, if it was refused.
    BodyRefusal body_refusal() const { return refusal_; }

    // The answer that begins now must go out at `bytes_per_second` at least, after
    // `grace`; 0 lifts the floor (the answer then only waits the write timeout per write).
    void hold_answer_to(std::size_t bytes_per_second, std::chrono::milliseconds grace);
    // Called with the bytes of each write that went out.
    void on_sent(std::function<void(std::size_t)> sent) { on_sent_ = std::move(sent); }
    // Set (before the server shuts the connection's reading end) when the end of what
    // the client sends is the server's doing: the answer still goes out, rather than
    // being taken for one whose reader has gone.
    void reading_shut_by(const std::atomic<bool>* flag) { reading_shut_ = flag; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return fd_; }

  private:
    // Polls for `events` until `until`; false at the deadline, on an error, and when
    // reading, on stop.
    bool wait(short events, Clock::time_point until) const;
    // When the current read must have its bytes: the head's deadline, or one read
    // timeout from now.
    Clock::time_point read_deadline() const;
    // Hands out buffered bytes; in the head, up to and including its blank line.
    std::size_t take(char* ptr, std::size_t size);

    // When the next byte of the answer must have gone out.
    Clock::time_point write_deadline() const;
    // Waits until the socket takes more of the answer. The write timeout counts from the
    // last time the client took any of what is queued: the socket says it takes more
    // only once half its buffer is free, which a slow but steady reader of a large
    // answer can take longer than the timeout to free. False at the deadline.
    bool wait_to_write() const;

    const int fd_;
    const int stop_fd_;
    const std::chrono::milliseconds read_timeout_, write_timeout_;
    const std::size_t max_head_;
    bool in_head_ = false;
    std::size_t head_size_ = 0;  // bytes of the current head handed out
    Clock::time_point head_deadline_{};
    std::uint32_t last_four_ = 0;  // the head's last bytes handed out, to find its end
    std::size_t body_left_ = 0;    // bytes the body may still have
    bool body_allowed_ = true;
    BodyRefusal refusal_ = BodyRefusal::none;
    std::size_t floor_rate_ = 0;  // bytes per second; 0: no floor
    Clock::time_point floor_from_{};
    std::uint64_t answer_sent_ = 0;
    std::function<void(std::size_t)> on_sent_;
    const std::atomic<bool>* reading_shut_ = nullptr;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0, end_ = 0;
};

}  // namespace vesk::platform::http
