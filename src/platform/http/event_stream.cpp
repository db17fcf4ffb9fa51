#include "platform/http/event_stream.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>

#include <httplib.h>

#include "platform/http/access_checks.hpp"

namespace vesk::platform::http {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxQueued = 65536;  // events waiting for one slow stream

}  // namespace

struct EventStream::Client {
    std::mutex mu;  // guards the members below
    std::condition_variable cv;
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
                         httplib::Response& res) {
    if (!access.authorised(req, true)) {
        res.status = 401;
        return;
    }
    auto client = std::make_shared<Client>();
    {
        std::lock_guard lock(mu_);
        clients_.push_back(client);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client](std::size_t, httplib::DataSink& sink) {
            std::string batch;
            {
                std::unique_lock lock(client->mu);
                if (!client->greeted) {
                    client->greeted = true;
                    batch = ": connected\n\n";
                } else {
                    client->cv.wait_for(lock, 15s,
                                        [&] { return !client->queue.empty() || client->closed; });
                    if (client->closed) {
                        sink.done();
                        return false;
                    }
                    while (!client->queue.empty()) {
                        batch += client->queue.front();
                        client->queue.pop_front();
                    }
                }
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
        c->cv.notify_all();
    }
}

void EventStream::close_all() {
    std::lock_guard lock(mu_);
    for (auto& c : clients_) {
        std::lock_guard client_lock(c->mu);
        c->closed = true;
        c->cv.notify_all();
    }
    clients_.clear();
}

}  // namespace vesk::platform::http
