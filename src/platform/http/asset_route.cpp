#include "platform/http/asset_route.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <httplib.h>

namespace vesk::platform::http {
namespace {

// Whether an Accept-Encoding value lists "br" without refusing it by "q=0".
bool accepts_brotli(std::string_view header) {
    auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
            t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
            t.remove_suffix(1);
        return t;
    };
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        const std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const std::size_t semi = item.find(';');
        const std::string_view name = trim(item.substr(0, semi));
        if (name.size() != 2 || (name[0] | 0x20) != 'b' || (name[1] | 0x20) != 'r')
            continue;
        if (semi == std::string_view::npos)
            return true;
        std::string_view q = trim(item.substr(semi + 1));
        if (!q.starts_with("q=") && !q.starts_with("Q="))
            return true;
        q.remove_prefix(2);
        return q.find_first_not_of("0.") != std::string_view::npos;
    }
    return false;
}

// The first and last byte of `range` in a file of `size` bytes, when it has any.
std::optional<std::pair<std::size_t, std::size_t>> byte_range(
    const std::pair<ssize_t, ssize_t>& range, std::size_t size) {
    const auto [first, last] = range;
    if (size == 0)
        return std::nullopt;
    if (first < 0) {
        if (last <= 0)  // "-N" asks for the last N bytes; "-" for none
            return std::nullopt;
        const auto n = std::min(static_cast<std::size_t>(last), size);
        return std::pair{size - n, size - 1};
    }
    const auto from = static_cast<std::size_t>(first);
    if (from >= size || (last >= 0 && last < first))
        return std::nullopt;
    const std::size_t to = last < 0 ? size - 1 : std::min(static_cast<std::size_t>(last), size - 1);
    return std::pair{from, to};
}

}  // namespace

shell::ContentPolicy host_page_policy(const std::string& origin) {
    shell::ContentPolicy policy = shell::embedded_config().policy;
    for (auto& d : policy.directives) {
        if (d.name == "connect-src")
            d.sources.push_back(origin);
    }
    return policy;
}

namespace {

// The most bytes of a body handed to the connection at once.
constexpr std::size_t kPiece = 64 * 1024;

// Sends `length` bytes of `body` from `from`, written straight from the shared body.
void send_body(httplib::Response& res, AssetBodies::Body body, std::size_t from, std::size_t length,
               const std::string& content_type) {
    res.set_content_provider(length, content_type,
                             [body = std::move(body), from](std::size_t offset, std::size_t left,
                                                            httplib::DataSink& sink) {
                                 return sink.write(body->data() + from + offset,
                                                   std::min(left, kPiece));
                             });
}

}  // namespace

void answer_asset(const shell::AssetTable& assets, AssetBodies& bodies,
                  const shell::ContentPolicy& policy, const httplib::Request& req,
                  httplib::Response& res) {
    // The request is the server's own object, not const. Left as they are, the library
    // would compress the answer afresh for whatever the request accepts, and cut it
    // into one part per range asked for.
    auto& request = const_cast<httplib::Request&>(req);
    const bool brotli = accepts_brotli(request.get_header_value("Accept-Encoding"));
    request.headers.erase("Accept-Encoding");
    const httplib::Ranges ranges = std::move(request.ranges);
    request.ranges.clear();

    // Pages get fresh nonces, so they are made for each answer; every other file is
    // sent from its shared body. Only pages stand in for a path that has no file.
    const shell::AssetEntry* file = assets.find(shell::asset_key(req.path));
    if (file == nullptr || file->key.ends_with(".html")) {
        auto page = shell::serve_asset(assets, policy, req.path);
        if (!page) {
            res.status = 404;
            return;
        }
        if (page->policy)
            res.set_header("Content-Security-Policy", *page->policy);
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Vary", "Accept-Encoding");
        res.set_content(std::move(page->body), page->content_type);
        return;
    }
    const std::string content_type = shell::content_type_for(file->key);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Vary", "Accept-Encoding");
    // One range at most, from the file as it is; more ranges get the whole file. Files
    // go out as they are stored when the client takes Brotli: compressing a body afresh
    // costs the better part of a second for the script.
    if (ranges.size() != 1 && brotli) {
        AssetBodies::Body stored = bodies.brotli(*file);
        res.set_header("Content-Encoding", "br");
        const std::size_t size = stored->size();
        send_body(res, std::move(stored), 0, size, content_type);
        return;
    }
    auto body = bodies.plain(*file);
    if (!body) {
        res.status = 404;
        return;
    }
    const std::size_t size = (*body)->size();
    if (ranges.size() != 1) {
        send_body(res, std::move(*body), 0, size, content_type);
        return;
    }
    const auto part = byte_range(ranges.front(), size);
    if (!part) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(part->first) + "-"
                                        + std::to_string(part->second) + "/"
                                        + std::to_string(size));
    send_body(res, std::move(*body), part->first, part->second - part->first + 1, content_type);
}

}  // namespace vesk::platform::http
