#include "platform/http/event_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>

#include <httplib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/http/access_checks.hpp"

namespace vesk::platform::http {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxQueued = 65536;  // events waiting for one slow stream

}  // namespace

struct EventStream::Client {
    explicit Client(int client_socket)
        : socket(client_socket), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Client() {
        if (wake >= 0)
            ::close(wake);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Wakes the stream's wait, for an event or the end.
    void notify() const {
        const std::uint64_t one = 1;
        if (wake >= 0)
            (void)!::write(wake, &one, sizeof one);
    }

    // Waits until `until` for an event, the end or the client's leaving; false when
    // the client has gone (or sent something, which a stream's client never does).
    bool wait(std::chrono::steady_clock::time_point until) const {
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return true;
            pollfd fds[2] = {{socket, POLLIN | POLLRDHUP, 0}, {wake, POLLIN, 0}};
            // Without the eventfd, the queue is looked at every few milliseconds.
            const int n = ::poll(fds, 2, static_cast<int>(wake < 0 ? std::min(left, 20L) : left));
            if (n == 0 && wake < 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
            if (n > 0 && fds[0].revents != 0)
                return false;
            if (n > 0 && fds[1].revents != 0) {
                std::uint64_t count = 0;
                (void)!::read(wake, &count, sizeof count);
                return true;
            }
        }
    }

    const int socket;
    const int wake;  // an eventfd; -1 when none could be made
    std::mutex mu;   // guards the members below
    std::deque<std::string> queue;
    bool closed = false;
    bool greeted = false;
};

std::string sse_message(std::string_view name, std::string_view payload_json) {
    if (name.find_first_of("\r\n") != std::string_view::npos)
        return {};
    std::string out = "event: ";
    out += name;
    out += '\n';
    const std::string_view payload = payload_json.empty() ? std::string_view("null") : payload_json;
    out += "data: ";
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < payload.size() && payload[i + 1] == '\n')
                ++i;
            out += "\ndata: ";
        } else {
            out += c;
        }
    }
    out += "\n\n";
    return out;
}

EventStream::EventStream() = default;
EventStream::~EventStream() = default;

void EventStream::answer(const AccessChecks& access, const httplib::Request& req,
                         httplib::Response& res, int socket) {
    if (!access.authorised(req, true)) {
        res.status = 401;
        return;
    }
    auto client = std::make_shared<Client>(socket);
    {
        std::lock_guard lock(mu_);
        clients_.push_back(client);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client](std::size_t, httplib::DataSink& sink) {
            std::string batch;
            const auto keep_alive_due = std::chrono::steady_clock::now() + 15s;
            while (true) {
                {
                    std::lock_guard lock(client->mu);
                    if (!client->greeted) {
                        client->greeted = true;
                        batch = ": connected\n\n";
                        break;
                    }
                    if (client->closed) {
                        sink.done();
                        return false;
                    }
                    while (!client->queue.empty()) {
                        batch += client->queue.front();
                        client->queue.pop_front();
                    }
                }
                if (!batch.empty() || std::chrono::steady_clock::now() >= keep_alive_due)
                    break;
                if (!client->wait(keep_alive_due))
                    return false;  // the client has gone: its place is given back now
            }
            if (batch.empty())
                batch = ": keep-alive\n\n";
            return sink.write(batch.data(), batch.size());
        },
        [this, client](bool) {
            std::lock_guard lock(mu_);
            std::erase(clients_, client);
        });
}

void EventStream::publish(std::string_view name, std::string_view payload_json) {
    const std::string message = sse_message(name, payload_json);
    if (message.empty())
        return;
    std::lock_guard lock(mu_);
    for (auto& c : clients_) {
        std::lock_guard client_lock(c->mu);
        if (c->queue.size() >= kMaxQueued) {
            c->closed = true;  // a stream this far behind is dropped, not grown
        } else {
            c->queue.push_back(message);
        }
        c->notify();
    }
}

void EventStream::close_all() {
    std::lock_guard lock(mu_);
    for (auto& c : clients_) {
        std::lock_guard client_lock(c->mu);
        c->closed = true;
        c->notify();
    }
    clients_.clear();
}

}  // namespace vesk::platform::http
