/*
 * Keeps one queue per open event stream and feeds it to the HTTP library as the connection asks
 * for more. publish() formats an event once, puts the same shared text in the queue of each listed
 * client and wakes it through its eventfd. The content provider set in answer() takes messages
 * from the queue's front, writes them with the lock released and removes them only afterwards.
 * Where both locks are held, mu_ is taken before a client's mu. The release callback locks mu_, so
 * the EventStream has to outlive its connections.
 */
#include "platform/http/event_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/http/access_checks.hpp"

namespace vesk::platform::http {

using namespace std::chrono_literals;

namespace {

using Message = std::shared_ptr<const std::string>;

// The most of a message written at once: the HTTP library copies each piece into a
// chunk of its own.
constexpr std::size_t kPiece = 64u << 10;

// Stops at the first failed write. A text of 150 KiB goes out as 64, 64 and 22 KiB.
bool write_pieces(httplib::DataSink& sink, const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        if (!sink.write(text.data() + at, std::min(kPiece, text.size() - at)))
            return false;
    }
    return true;
}

}  // namespace

// Shared by clients_ and the response's callbacks, so the eventfd stays open until the last of
// them lets go. The socket is only watched here, not owned.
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
        // An eventfd takes an 8-byte number and keeps it until it is read, so a wake that comes
        // before the poll is not lost.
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
            // Running out of time gives true as well: the caller then looks at the queue and the
            // clock itself.
            if (left <= 0)
                return true;
            pollfd fds[2] = {{socket, POLLIN | POLLRDHUP, 0}, {wake, POLLIN, 0}};
            // Without the eventfd, the queue is looked at every few milliseconds.
            const int n = ::poll(fds, 2, static_cast<int>(wake < 0 ? std::min(left, 20L) : left));
            if (n == 0 && wake < 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
            // Checked before the eventfd, so a client's leaving wins over a waiting event. With a
            // negative socket poll() skips the entry and leaves its revents at 0.
            if (n > 0 && fds[0].revents != 0)
                return false;
            if (n > 0 && fds[1].revents != 0) {
                // Reading sets the counter back to zero; otherwise every later poll would return
                // at once. Several wakes may fold into one, which is enough because the caller
                // rereads the queue.
                std::uint64_t count = 0;
                (void)!::read(wake, &count, sizeof count);
                return true;
            }
        }
    }

    const int socket;
    const int wake;  // an eventfd; -1 when none could be made
    std::mutex mu;   // guards the members below
    std::deque<Message> queue;
    std::size_t queued_bytes = 0;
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
            // CR LF counts as one break: "a\r\nb" becomes two data lines, a and b, without an
            // empty one between them.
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
            // The messages at the queue's front, the small ones joined up to a piece;
            // they stay queued, and counted, until they are out.
            std::vector<Message> out;
            std::size_t total = 0;
            // Set afresh on each call of the provider, so sending events puts the next keep-alive
            // off.
            const auto keep_alive_due = std::chrono::steady_clock::now() + 15s;
            while (true) {
                {
                    std::lock_guard lock(client->mu);
                    if (!client->greeted) {
                        client->greeted = true;
                        return sink.write(": connected\n\n", 13);
                    }
                    if (client->closed) {
                        sink.done();
                        return false;
                    }
                    for (const Message& m : client->queue) {
                        // The first message is taken whatever its size, or one above kPiece would
                        // never leave. With 40, 20 and 10 KiB queued, the first two go out joined
                        // as 60 KiB and the third waits for the next call.
                        if (!out.empty() && total + m->size() > kPiece)
                            break;
                        out.push_back(m);
                        total += m->size();
                    }
                }
                if (!out.empty())
                    break;
                if (std::chrono::steady_clock::now() >= keep_alive_due)
                    return sink.write(": keep-alive\n\n", 14);
                if (!client->wait(keep_alive_due))
                    return false;  // the client has gone: its place is given back now
            }
            bool sent = false;
            if (out.size() == 1) {
                sent = write_pieces(sink, *out.front());
            } else {
                std::string joined;
                joined.reserve(total);
                for (const Message& m : out)
                    joined += *m;
                sent = sink.write(joined.data(), joined.size());
            }
            std::lock_guard lock(client->mu);
            // While the lock was released, publish() could only append, so the front entries are
            // still those just written. Closing, however, empties the queue and zeroes the count;
            // subtracting after that would wrap the unsigned number.
            if (!client->closed) {
                for (std::size_t i = 0; i < out.size() && !client->queue.empty(); ++i) {
                    client->queued_bytes -= client->queue.front()->size();
                    client->queue.pop_front();
                }
            }
            return sent;
        },
        [this, client](bool) {
            // After close_all() the client is no longer listed, and the erase finds nothing.
            std::lock_guard lock(mu_);
            std::erase(clients_, client);
        });
}

void EventStream::publish(std::string_view name, std::string_view payload_json) {
    std::string text = sse_message(name, payload_json);
    if (text.empty())
        return;
    const Message message = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(mu_);
    for (auto& c : clients_) {
        std::lock_guard client_lock(c->mu);
        // Messages still being written count too. With 31 MiB queued, a 2 MiB event closes the
        // stream; a single event above the limit closes even one with an empty queue.
        if (c->queued_bytes + message->size() > kMaxQueuedBytes) {
            // A stream this far behind is dropped, not grown: its page reconnects.
            c->closed = true;
            c->queue.clear();
            c->queued_bytes = 0;
        } else if (!c->closed) {
            c->queue.push_back(message);
            c->queued_bytes += message->size();
        }
        c->notify();
    }
}

void EventStream::close_all() {
    std::lock_guard lock(mu_);
    for (auto& c : clients_) {
        std::lock_guard client_lock(c->mu);
        c->closed = true;
        c->queue.clear();
        c->queued_bytes = 0;
        c->notify();
    }
    // The callbacks still hold their clients, so each woken provider can see closed and end its
    // response.
    clients_.clear();
}

}  // namespace vesk::platform::http
