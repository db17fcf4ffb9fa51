#include "platform/http/asset_route.hpp"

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

}  // namespace

shell::ContentPolicy host_page_policy(const std::string& origin) {
    shell::ContentPolicy policy = shell::embedded_config().policy;
    for (auto& d : policy.directives) {
        if (d.name == "connect-src")
            d.sources.push_back(origin);
    }
    return policy;
}

void answer_asset(const shell::AssetTable& assets, const shell::ContentPolicy& policy,
                  const httplib::Request& req, httplib::Response& res) {
    auto answer = shell::serve_asset(assets, policy, req.path);
    if (!answer) {
        res.status = 404;
        return;
    }
    if (answer->policy)
        res.set_header("Content-Security-Policy", *answer->policy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Vary", "Accept-Encoding");
    // Files other than pages go out as they are stored when the client takes
    // Brotli; compressing the body afresh costs the better part of a second for the
    // script. Pages get fresh nonces, so they are compressed per answer.
    const shell::AssetEntry* stored = answer->policy ? nullptr : assets.find(answer->key);
    if (stored && accepts_brotli(req.get_header_value("Accept-Encoding"))) {
        // The server compresses whatever the request accepts once the handler
        // returns; the request object is the server's own, not const, so removing
        // the header keeps it from compressing the stored stream again.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        res.set_header("Content-Encoding", "br");
        res.set_content(
            std::string(reinterpret_cast<const char*>(stored->data.data()), stored->data.size()),
            answer->content_type);
        return;
    }
    res.set_content(std::move(answer->body), answer->content_type);
}

}  // namespace vesk::platform::http
