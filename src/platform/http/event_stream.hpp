#pragma once

// GET /events: the backend's events as a server-sent event stream, one per open page.
// Each stream starts with a comment, sends a keep-alive comment after 15 s without
// events, and is dropped when the events waiting for it hold more than kMaxQueuedBytes
// rather than grown. One copy of each event's message serves every stream, so the
// events waiting for all streams together hold at most that much (each stream's queue
// is the tail of the same events), beside the one each stream is writing. A stream
// ends as soon as its client has gone (its socket is watched while it waits for
// events), so its connection's place is free again at once.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/access_checks.hpp"

namespace vesk::platform::http {

// Formats one server-sent event: "event: NAME\ndata: LINE\n...\n\n"; a payload with
// line breaks takes one data line per line. Names with line breaks are refused (empty).
std::string sse_message(std::string_view name, std::string_view payload_json);

// What the events waiting for one stream may hold.
inline constexpr std::size_t kMaxQueuedBytes = 32u << 20;

class EventStream {
  public:
    EventStream();
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Opens a stream for a request with the token (in the address or the header), else
    // answers 401. The stream lives as long as the connection or until close_all().
    // `socket`: the connection's, watched for the client's leaving (-1: not watched).
    void answer(const AccessChecks& access, const httplib::Request& req, httplib::Response& res,
                int socket);

    // Queues the event on every open stream; a name with line breaks sends nothing.
    void publish(std::string_view name, std::string_view payload_json);

    // Ends every open stream.
    void close_all();

  private:
    struct Client;

    std::mutex mu_;  // guards clients_
    std::vector<std::shared_ptr<Client>> clients_;
};

}  // namespace vesk::platform::http
