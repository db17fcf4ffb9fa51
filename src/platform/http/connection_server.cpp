#include "platform/http/connection_server.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/spawn.hpp"
#include "platform/http/connection_stream.hpp"
#include "platform/http/elastic_pool.hpp"

namespace vesk::platform::http {

using namespace std::chrono_literals;

// How long a connection closed to make room before its thread looked at it may still
// send its first request.
constexpr auto kLateRequest = 100ms;

struct ConnectionServer::Connection {
    int fd = -1;
    std::string address;
    ConnectionPlaces::Id id = 0;
    // Its own thread's: the stream it is served on, whether it showed the token, and
    // whether the answer under way is its last.
    ConnectionStream* stream = nullptr;
    bool proven = false;
    bool last = false;
    // Under the server's lock: whether its thread has begun to wait for its requests.
    bool looked = false;
    // Set before the server shuts its reading end.
    std::atomic<bool> reading_shut{false};
    // Its own thread's: what the request under way holds of the calls' memory.
    std::optional<shell::CallMemory> memory;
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

// The methods whose requests the library reads a body for.
bool reads_body(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE"
           || method == "PRI";
}

// As the library reads a body in chunks: only for this exact value.
bool chunked(const httplib::Request& req) {
    return ::strcasecmp(req.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
}

// Whether the whole head of a request waits to be read on `fd` (its blank line within
// the first 8 KB).
bool whole_head_waiting(int fd) {
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    return n > 0
           && std::string_view(buffer, static_cast<std::size_t>(n)).find("\r\n\r\n")
                  != std::string_view::npos;
}

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

ConnectionServer::ConnectionServer() = default;

// Only once no connection thread keeps the owner alive any more.
ConnectionServer::~ConnectionServer() {
    stop_serving(std::chrono::steady_clock::now());
    pool_.reset();
    close_fd(stop_pipe_[0]);
    close_fd(stop_pipe_[1]);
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

base::Result<void> ConnectionServer::start(const ConnectionLimits& limits,
                                           std::weak_ptr<const void> owner) {
    limits_ = limits;
    owner_ = std::move(owner);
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
    PlaceLimits places;
    places.max_unproven = limits_.max_unproven;
    places.kept_for_new = limits_.kept_for_new;
    places.max_calls_per_address = limits_.max_per_address;
    places.max_streams_per_address = limits_.max_streams_per_address;
    places.max_idle_proven = limits_.max_idle_proven;
    places_ = std::make_unique<ConnectionPlaces>(places);
    // A body the stream refused reads as malformed to the library; it is answered for
    // what it is, and the connection ends (the rest of the body is never read).
    set_error_handler(HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        Connection* c = current_connection;
        if (c == nullptr || c->stream == nullptr)
            return HandlerResponse::Unhandled;
        switch (c->stream->body_refusal()) {
            case ConnectionStream::BodyRefusal::too_large:
                res.status = 413;
                break;
            case ConnectionStream::BodyRefusal::no_length:
                res.status = 411;
                break;
            case ConnectionStream::BodyRefusal::none:
                return HandlerResponse::Unhandled;
        }
        close_after_answer(const_cast<httplib::Request&>(req));
        return HandlerResponse::Unhandled;
    }));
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

void ConnectionServer::stop_serving(std::chrono::steady_clock::time_point deadline) {
    svr_sock_ = INVALID_SOCKET;
    if (stop_pipe_[1] >= 0) {
        const char byte = 0;
        (void)!::write(stop_pipe_[1], &byte, 1);
    }
    if (accept_thread_.joinable())
        accept_thread_.join();
    close_fd(listen_fd_);  // new connections are refused from here on
    if (pool_)
        (void)pool_->shutdown_until(deadline);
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
        // Running out of memory here costs this connection, not the program.
        try {
            take(fd, peer_address(addr));
        } catch (...) {
            ::close(fd);
        }
    }
}

void ConnectionServer::take(int fd, std::string address) {
    const auto accepted = std::chrono::steady_clock::now();
    // An answer's head and body leave in two writes; without this the body waits for
    // the client's delayed acknowledgement of the head (~40 ms a call).
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->address = std::move(address);
    if (!admit(*connection)) {
        ::close(fd);
        return;
    }
    pool_->enqueue([this, owner = owner_.lock(), connection, accepted] {
        current_connection = connection.get();
        // Whatever fails on this thread ends this connection only.
        try {
            serve(*connection, accepted);
        } catch (...) {
            connection->stream = nullptr;
        }
        current_connection = nullptr;
        // Given back before the client can see the end, so it may come again at once.
        release(*connection);
        ::shutdown(connection->fd, SHUT_RDWR);
        ::close(connection->fd);
    });
}

void ConnectionServer::serve(Connection& connection,
                             std::chrono::steady_clock::time_point accepted) {
    using Clock = std::chrono::steady_clock;
    bool cut = false;
    {
        std::lock_guard lock(mu_);
        connection.looked = true;
        cut = places_->closed(connection.id);
    }
    // Closed to make room before this thread looked at it: it ends here unless its
    // request comes within a moment (one with the token then takes its place back). A
    // client on a busy machine may send its request a little after its connection came.
    // What is there but a whole head is read no further than it has come.
    if (cut) {
        pollfd p{connection.fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(kLateRequest.count())) != 1)
            return;
        if (!whole_head_waiting(connection.fd)) {
            connection.reading_shut = true;
            ::shutdown(connection.fd, SHUT_RD);
        }
    }
    ConnectionStream stream(connection.fd, stop_pipe_[0], limits_.read_timeout,
                            limits_.write_timeout, limits_.max_head);
    stream.reading_shut_by(&connection.reading_shut);
    connection.stream = &stream;
    stream.on_sent([this, &connection](std::size_t bytes) {
        if (connection.proven)
            return;
        std::lock_guard lock(mu_);
        places_->sent(connection.id, bytes);
    });
    const std::function<void(httplib::Request&)> arrived = [this, &connection,
                                                            &stream](httplib::Request& req) {
        answering(connection);
        const bool framed =
            req.has_header("Content-Length") || chunked(req) || !reads_body(req.method);
        stream.expect_body(limits_.max_body, framed);
        if (connection.proven)
            stream.hold_answer_to(0, {});
        else
            stream.hold_answer_to(limits_.min_answer_rate, limits_.answer_grace);
        // No answer here has more than one range: one part per range would make an
        // answer many times the size of what it answers from.
        if (req.ranges.size() > 1)
            req.ranges.clear();
    };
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
        bool kept = false;
        try {
            kept = process_request(stream, left == 1, closed, arrived);
        } catch (...) {
            connection.memory.reset();
            break;  // no answer, or part of one: the connection ends here
        }
        // The request and its body are gone: so is its share.
        connection.memory.reset();
        // A head that never came whole was answered with an error; what follows on
        // the connection is not the start of a request, so it ends here.
        if (!answered(connection) || !kept || closed || stream.head_unfinished() || connection.last)
            break;
    }
    connection.stream = nullptr;
    if (connection.last)
        linger(connection.fd, connection.proven);
}

void ConnectionServer::linger(int fd, bool proven) const {
    // The answer goes out whole before the end; what the client sends meanwhile is
    // dropped. A close with unread bytes would reset the connection, and the client
    // could lose the answer. A client that showed the token may send a whole body
    // refused from its head before it reads the answer, as most clients do.
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + (proven ? 3000ms : 500ms);
    std::size_t left = proven ? limits_.max_body + (64u << 10) : std::size_t{1} << 20;
    char buffer[4096];
    while (left > 0) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (wait <= 0 || ::poll(fds, 2, static_cast<int>(wait)) <= 0 || fds[1].revents != 0)
            return;
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, left), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        left -= static_cast<std::size_t>(n);
    }
}

void ConnectionServer::close_all(const ConnectionPlaces::Closes& closes) {
    for (const auto& close : closes) {
        auto it = open_.find(close.id);
        if (it == open_.end())
            continue;
        // Idle ones only at their reading ends, and not while the whole head of a
        // request waits to be read: that request is answered, and its thread ends the
        // connection after the answer. One whose thread has not looked at it yet is
        // left to that thread. Either way a first request with the token keeps the
        // connection.
        if (close.cut == ConnectionPlaces::Cut::reading
            && (!it->second->looked || whole_head_waiting(it->second->fd)))
            continue;
        if (close.cut == ConnectionPlaces::Cut::reading)
            it->second->reading_shut = true;
        ::shutdown(it->second->fd,
                   close.cut == ConnectionPlaces::Cut::reading ? SHUT_RD : SHUT_RDWR);
    }
}

bool ConnectionServer::admit(Connection& connection) {
    std::lock_guard lock(mu_);
    connection.id = next_id_++;
    ConnectionPlaces::Closes closes;
    const bool admitted =
        places_->admit(connection.id, connection.address, std::chrono::steady_clock::now(), closes);
    close_all(closes);
    if (admitted)
        open_.emplace(connection.id, &connection);
    return admitted;
}

void ConnectionServer::answering(Connection& connection) {
    std::lock_guard lock(mu_);
    ConnectionPlaces::Closes closes;
    places_->answering(connection.id, std::chrono::steady_clock::now(), closes);
    close_all(closes);
}

bool ConnectionServer::answered(Connection& connection) {
    std::lock_guard lock(mu_);
    ConnectionPlaces::Closes closes;
    const bool kept = places_->answered(connection.id, closes);
    close_all(closes);
    return kept;
}

bool ConnectionServer::vouch_for_connection(Place place) {
    Connection* c = current_connection;
    if (c == nullptr)
        return true;
    std::lock_guard lock(mu_);
    ConnectionPlaces::Closes closes;
    const bool placed = places_->vouch(c->id, place, closes);
    close_all(closes);
    if (placed && !places_->closed(c->id)) {
        c->proven = true;
        if (c->stream != nullptr)
            c->stream->hold_answer_to(0, {});
    }
    return placed;
}

void ConnectionServer::close_after_answer(httplib::Request& req) {
    if (current_connection != nullptr)
        current_connection->last = true;
    req.headers.erase("Connection");
    req.set_header("Connection", "close");
}

int ConnectionServer::current_socket() {
    return current_connection != nullptr ? current_connection->fd : -1;
}

void ConnectionServer::hold_request_memory(shell::CallMemory memory) {
    if (current_connection != nullptr)
        current_connection->memory.emplace(std::move(memory));
}

shell::CallMemory* ConnectionServer::request_memory() {
    if (current_connection == nullptr || !current_connection->memory)
        return nullptr;
    return &*current_connection->memory;
}

void ConnectionServer::release_request_memory() {
    if (current_connection != nullptr)
        current_connection->memory.reset();
}

void ConnectionServer::release(Connection& connection) {
    std::lock_guard lock(mu_);
    places_->release(connection.id);
    open_.erase(connection.id);
}

}  // namespace vesk::platform::http
