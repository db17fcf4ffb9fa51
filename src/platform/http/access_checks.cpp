/*
 * Decides whether an HTTP request may be served, by its address headers, its token and its body's
 * coding. The checks are separate and each gives a yes or no, so the caller must combine them and
 * send the refusal. They all read the request without changing it; the token and port they compare
 * with must be set beforehand.
 */
#include "platform/http/access_checks.hpp"

#include <cstddef>
#include <string>

#include <httplib.h>
#include <sodium.h>
#include <strings.h>

namespace vesk::platform::http {

bool token_matches(std::string_view expected, std::string_view given) {
    // An empty expected token matches nothing, or a request without a token would pass before one
    // is set. The sizes must agree because the comparison reads that many bytes from both.
    if (expected.empty() || expected.size() != given.size())
        return false;
    return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::string new_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // Two digits for each of the 32 bytes and a closing zero: 65 characters.
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex);
}

std::string AccessChecks::origin() const {
    return "http://127.0.0.1:" + std::to_string(port);
}

bool AccessChecks::authorised(const httplib::Request& req, bool query_allowed) const {
    std::string given;
    const std::string auth = req.get_header_value("Authorization");
    // A Bearer header decides alone, even if it is wrong; the address is looked at only without
    // one. When neither gives a token, the empty text fails the match.
    if (auth.starts_with("Bearer ")) {
        given = auth.substr(7);
    } else if (query_allowed && req.has_param("t")) {
        given = req.get_param_value("t");
    }
    return token_matches(token, given);
}

bool AccessChecks::own_address(const httplib::Request& req) const {
    if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port))
        return false;
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin())
        return false;
    return true;
}

bool body_is_coded(const httplib::Request& req) {
    const std::size_t fields = req.get_header_value_count("Content-Encoding");
    for (std::size_t i = 0; i < fields; ++i) {
        const std::string value = req.get_header_value("Content-Encoding", i);
        // A list of codings, each between commas, white space around it.
        for (std::size_t begin = 0; begin <= value.size();) {
            std::size_t end = value.find(',', begin);
            if (end == std::string::npos)
                end = value.size();
            const std::size_t first = value.find_first_not_of(" \t", begin);
            // False for an empty item and for a blank tail, where first is npos. In "identity,
            // gzip" the first item passes and the second, at 10 to 13, returns true.
            if (first < end) {
                const std::size_t last = value.find_last_not_of(" \t", end - 1);
                const std::string coding = value.substr(first, last + 1 - first);
                if (::strcasecmp(coding.c_str(), "identity") != 0)
                    return true;
            }
            // After the last item this is one past the size, which ends the loop.
            begin = end + 1;
        }
    }
    return false;
}

}  // namespace vesk::platform::http
