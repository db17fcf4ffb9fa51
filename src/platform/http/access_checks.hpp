#pragma once

// Who may ask the browser host: a request must name the host's own address (Host, and
// Origin when sent) and, everywhere but the page's files, carry the token of this
// start, compared in constant time. A body is taken only as sent, in no content coding.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/httplib_names.hpp"

namespace vesk::platform::http {

// Compares in constant time; texts of different lengths never match.
bool token_matches(std::string_view expected, std::string_view given);

// 64 hexadecimal digits from the random source (sodium_init() must have succeeded).
std::string new_token();

struct AccessChecks {
    std::string token;
    std::uint16_t port = 0;

    std::string origin() const;  // "http://127.0.0.1:PORT"

    // The token in the Authorization header; only the event stream, which a browser
    // opens without headers, may carry it in the address instead (query_allowed).
    bool authorised(const httplib::Request& req, bool query_allowed = false) const;

    // Host must name this address; Origin, when sent, this origin.
    bool own_address(const httplib::Request& req) const;
};

// Whether the request's body comes in a content coding other than identity (gzip,
// deflate, br or any other, in any of its Content-Encoding headers). The HTTP library
// would inflate such a body whole before a handler saw it, with no bound of its own:
// the body limit counts the bytes as sent. The page never compresses what it sends.
bool body_is_coded(const httplib::Request& req);

}  // namespace vesk::platform::http
