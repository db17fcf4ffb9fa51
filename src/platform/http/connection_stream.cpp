/*
 * Feeds the HTTP library from a socket through a small buffer and sends its answers back, with
 * poll() doing the waiting both ways. For a request, expect_head comes first, then the library
 * reads the head, expect_body sets what may follow, and further reads count that down. take()
 * finds the blank line where the head turns into the body. Answers go out in non-blocking sends,
 * and wait_to_write decides how long a full socket is given.
 */
#include "platform/http/connection_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace vesk::platform::http {
namespace {

// "\r\n\r\n" as the last four bytes, oldest in the highest byte.
constexpr std::uint32_t kHeadEnd = 0x0d0a0d0a;

// How often a wait to write looks whether the client took any of what is queued.
constexpr std::chrono::milliseconds kQueueLook{250};

// Bytes written to the socket that the client has not taken yet; -1 when unknown.
int queued_bytes(int fd) {
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    // For any other address family the text is still empty, so ip is cleared and port stays as it
    // was.
    ip = text;
}

}  // namespace

ConnectionStream::ConnectionStream(int fd, int stop_fd, std::chrono::milliseconds read_timeout,
                                   std::chrono::milliseconds write_timeout, std::size_t max_head)
    : fd_(fd),
      stop_fd_(stop_fd),
      read_timeout_(read_timeout),
      write_timeout_(write_timeout),
      max_head_(max_head) {}

bool ConnectionStream::wait(short events, Clock::time_point until) const {
    while (true) {
        // The cast drops the fraction, so left + 1 below rounds up: with 0.4 ms to go, poll gets 1
        // ms rather than 0 and does not spin. Waits over a minute are cut to 60000 ms and the loop
        // goes round for the rest.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // Past the deadline the socket is still looked at once: what the client sent in
        // time (while this connection waited for a thread) is taken, not thrown away.
        const bool late = left < 0;
        const bool reading = (events & POLLIN) != 0;
        pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
        const int n = ::poll(fds, reading ? 2 : 1,
                             late ? 0 : static_cast<int>(std::min<long long>(left + 1, 60'000)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && late)
            return false;
        if (n < 0 || (reading && fds[1].revents != 0))
            return false;
        // A hang-up or an error counts as ready, so that the recv or send that follows reports it.
        if (fds[0].revents & (events | POLLHUP | POLLERR))
            return true;
    }
}

ConnectionStream::Clock::time_point ConnectionStream::read_deadline() const {
    return in_head_ ? head_deadline_ : Clock::now() + read_timeout_;
}

bool ConnectionStream::wait_for_request(Clock::time_point until) {
    // Bytes received along with the previous request may already begin this one, and poll would
    // not see them.
    return begin_ < end_ || wait(POLLIN, until);
}

// Resets what belongs to one request but keeps the buffer, which may already hold the new head.
// With body_left_ at 0, a body read before expect_body is refused as too_large.
void ConnectionStream::expect_head(Clock::time_point deadline) {
    in_head_ = true;
    head_deadline_ = deadline;
    head_size_ = 0;
    last_four_ = 0;
    body_left_ = 0;
    body_allowed_ = true;
    refusal_ = BodyRefusal::none;
}

std::size_t ConnectionStream::take(char* ptr, std::size_t size) {
    std::size_t n = std::min(size, end_ - begin_);
    if (in_head_) {
        n = std::min(n, max_head_ - head_size_);
        head_size_ += n;
        for (std::size_t i = 0; i < n; ++i) {
            // The window carries over between calls, so a blank line split across reads is still
            // found. Without the cast, a negative char would set the bits of the older bytes.
            last_four_ = (last_four_ << 8) | static_cast<unsigned char>(buffer_[begin_ + i]);
            if (last_four_ == kHeadEnd) {
                in_head_ = false;
                n = i + 1;
                break;
            }
        }
    }
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    return n;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (size == 0)
        return 0;
    // A head past its size ends the connection, whoever sends it.
    if (in_head_ && head_size_ >= max_head_)
        return -1;
    // Noted before take(), which clears in_head_ at the blank line: the head's bytes must not come
    // off body_left_, which is 0 at that point and would wrap.
    const bool body = !in_head_;
    if (body) {
        if (!body_allowed_) {
            refusal_ = BodyRefusal::no_length;
            return -1;
        }
        // A body of exactly the limit passes: with a limit of 10, ten bytes are handed out and a
        // further read is refused.
        if (body_left_ == 0) {
            refusal_ = BodyRefusal::too_large;
            return -1;
        }
        size = std::min(size, body_left_);
    }
    // Refilled only when empty, so recv may overwrite the whole buffer. A 0 from recv, the
    // client's end, is passed on as it is.
    if (begin_ == end_) {
        if (!wait(POLLIN, read_deadline()))
            return -1;
        ssize_t n = 0;
        do {
            n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return n;
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = take(ptr, size);
    if (body)
        body_left_ -= n;
    return static_cast<ssize_t>(n);
}

void ConnectionStream::expect_body(std::size_t limit, bool length_given) {
    body_left_ = limit;
    body_allowed_ = length_given;
    refusal_ = BodyRefusal::none;
}

void ConnectionStream::hold_answer_to(std::size_t bytes_per_second,
                                      std::chrono::milliseconds grace) {
    // The count restarts, so bytes sent in earlier answers earn this one no extra time.
    floor_rate_ = bytes_per_second;
    floor_from_ = Clock::now() + grace;
    answer_sent_ = 0;
}

ConnectionStream::Clock::time_point ConnectionStream::write_deadline() const {
    const auto due = Clock::now() + write_timeout_;
    if (floor_rate_ == 0)
        return due;
    // When the next byte is due at the floor rate: at 32768 bytes a second with 65535 sent, 65536
    // * 1000000 / 32768 puts it 2 s after the grace.
    const auto by_rate =
        floor_from_ + std::chrono::microseconds((answer_sent_ + 1) * 1'000'000 / floor_rate_);
    return std::min(due, by_rate);
}

bool ConnectionStream::wait_to_write() const {
    auto due = write_deadline();
    int queued = queued_bytes(fd_);
    while (!wait(POLLOUT, std::min(due, Clock::now() + kQueueLook))) {
        if (Clock::now() >= due)
            return false;
        const int now_queued = queued_bytes(fd_);
        // Only progress renews the deadline; renewing it on every look would let a stalled client
        // wait forever. The rate floor does not move here, since answer_sent_ stays the same
        // during the wait.
        if (now_queued >= 0 && (queued < 0 || now_queued < queued))
            due = write_deadline();
        queued = now_queued;
    }
    return true;
}

bool ConnectionStream::is_readable() const {
    return begin_ < end_ || wait(POLLIN, read_deadline());
}

// Writable, and not closed by the client: a stream that only writes (the event
// stream) learns this way that its reader has gone.
bool ConnectionStream::is_writable() const {
    if (!wait_to_write())
        return false;
    if (reading_shut_ != nullptr && reading_shut_->load())
        return true;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return true;
    char byte = 0;
    // Peeking leaves a following request's bytes for read(). Only 0, the end of what the client
    // sends, means closed.
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

// Whole or not at all: the library takes any count but 0 for the whole. Never waits in
// the kernel, so the deadline holds however little the client reads.
ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of raising
        // SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            answer_sent_ += static_cast<std::uint64_t>(n);
            if (on_sent_)
                on_sent_(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && wait_to_write())
            continue;
        // Part of the data may already be out by now, and on_sent_ has been told of it.
        return -1;
    }
    return static_cast<ssize_t>(done);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        address_of(addr, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        address_of(addr, ip, port);
}

}  // namespace vesk::platform::http
