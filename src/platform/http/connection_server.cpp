#include "platform/http/connection_server.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/spawn.hpp"
#include "platform/http/connection_stream.hpp"
#include "platform/http/elastic_pool.hpp"

namespace vesk::platform::http {

struct ConnectionServer::Connection {
    int fd = -1;
    std::string address;
    std::uint64_t serial = 0;
    bool proven = false;
    bool shut = false;  // closed to make room, or refused its share
};

namespace {

std::string peer_address(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text,
                    sizeof text);
    else if (addr.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text,
                    sizeof text);
    return text;
}

// The connection this thread serves, for handlers that vouch for it.
thread_local ConnectionServer::Connection* current_connection = nullptr;

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

ConnectionServer::ConnectionServer() = default;

ConnectionServer::~ConnectionServer() {
    stop_serving();
}

base::Result<std::uint16_t> ConnectionServer::bind_loopback(std::uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return base::fail(std::string("cannot make a socket: ") + std::strerror(errno));
    // A restart binds the same port again while the old connections linger. (Not
    // SO_REUSEPORT: that would let another program listen on our port beside us.)
    const int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // A long queue: a burst of connections beyond a short one waits seconds for the
    // kernel to retry them.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listen_fd_, 1024) != 0
        || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int error = errno;
        close_fd(listen_fd_);
        return base::fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": "
                          + std::strerror(error));
    }
    return static_cast<std::uint16_t>(ntohs(addr.sin_port));
}

base::Result<void> ConnectionServer::start(const ConnectionLimits& limits) {
    limits_ = limits;
    // The library writes these into each answer's Keep-Alive header; a client told a
    // longer time than the server keeps would send on a connection the server closed.
    set_keep_alive_timeout(static_cast<time_t>(limits_.keep_alive_timeout.count()));
    set_keep_alive_max_count(limits_.keep_alive_max_count);
    if (listen_fd_ < 0)
        return base::fail("the server is not bound");
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0)
        return base::fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    // The library's content providers run while this names a socket.
    svr_sock_ = listen_fd_;
    pool_ = std::make_unique<ElasticPool>(limits_.max_threads);
    auto thread = base::spawn_named("vesk-http-accept", [this] { accept_loop(); });
    if (!thread) {
        svr_sock_ = INVALID_SOCKET;
        close_fd(listen_fd_);
        return base::fail(thread.error().message);
    }
    accept_thread_ = std::move(*thread);
    return {};
}

void ConnectionServer::stop_serving() {
    svr_sock_ = INVALID_SOCKET;
    if (stop_pipe_[1] >= 0) {
        const char byte = 0;
        (void)!::write(stop_pipe_[1], &byte, 1);
    }
    if (accept_thread_.joinable())
        accept_thread_.join();
    if (pool_)
        pool_->shutdown();
    pool_.reset();
    close_fd(listen_fd_);
    close_fd(stop_pipe_[0]);
    close_fd(stop_pipe_[1]);
}

void ConnectionServer::accept_loop() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd =
            ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: give the open connections a moment to end.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(nullptr, 0, 10);
            continue;
        }
        const auto accepted = std::chrono::steady_clock::now();
        // An answer's head and body leave in two writes; without this the body waits
        // for the client's delayed acknowledgement of the head (~40 ms a call).
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->address = peer_address(addr);
        admit(connection);
        pool_->enqueue([this, connection, accepted] {
            current_connection = connection.get();
            serve(connection->fd, accepted);
            current_connection = nullptr;
            // Given back before the client can see the end, so it may come again at once.
            release(*connection);
            ::shutdown(connection->fd, SHUT_RDWR);
            ::close(connection->fd);
        });
    }
}

void ConnectionServer::serve(int fd, std::chrono::steady_clock::time_point accepted) {
    using Clock = std::chrono::steady_clock;
    ConnectionStream stream(fd, stop_pipe_[0], limits_.read_timeout, limits_.write_timeout);
    // The first head is due a head timeout after the connection came.
    Clock::time_point head_due = accepted + limits_.head_timeout;
    for (std::size_t left = limits_.keep_alive_max_count; left > 0; --left) {
        const bool first = left == limits_.keep_alive_max_count;
        if (!stream.wait_for_request(first ? head_due : Clock::now() + limits_.keep_alive_timeout))
            break;
        if (!first)
            head_due = Clock::now() + limits_.head_timeout;
        stream.expect_head(head_due);
        bool closed = false;
        // A head that never came whole was answered with an error; what follows on
        // the connection is not the start of a request, so it ends here.
        if (!process_request(stream, left == 1, closed, nullptr) || closed
            || stream.head_unfinished())
            break;
    }
}

void ConnectionServer::admit(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mu_);
    // The fd of a connection listed here is still open: its thread closes it only
    // after taking it off the list, under this lock.
    while (!unproven_.empty() && unproven_.size() >= limits_.max_unproven) {
        Connection* oldest = unproven_.begin()->second;
        unproven_.erase(unproven_.begin());
        oldest->shut = true;
        ::shutdown(oldest->fd, SHUT_RDWR);  // its thread sees the end and finishes
    }
    connection->serial = next_serial_++;
    unproven_.emplace(connection->serial, connection.get());
}

bool ConnectionServer::vouch_for_connection() {
    Connection* c = current_connection;
    if (c == nullptr)
        return true;
    std::lock_guard lock(mu_);
    if (c->proven)
        return true;
    std::size_t& held = proven_[c->address];
    if (c->shut || held >= limits_.max_per_address) {
        if (held == 0)
            proven_.erase(c->address);
        c->shut = true;
        ::shutdown(c->fd, SHUT_RDWR);
        return false;
    }
    unproven_.erase(c->serial);
    ++held;
    c->proven = true;
    return true;
}

void ConnectionServer::release(const Connection& connection) {
    std::lock_guard lock(mu_);
    if (!connection.proven) {
        unproven_.erase(connection.serial);
        return;
    }
    auto it = proven_.find(connection.address);
    if (it != proven_.end() && --it->second == 0)
        proven_.erase(it);
}

}  // namespace vesk::platform::http
