#include "platform/http/browser_host.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include <httplib.h>
#include <sodium.h>

#include "base/diagnostics.hpp"
#include "platform/http/access_checks.hpp"
#include "platform/http/asset_route.hpp"
#include "platform/http/browser_desktop.hpp"
#include "platform/http/connection_server.hpp"
#include "platform/http/download_route.hpp"
#include "platform/http/event_stream.hpp"
#include "platform/http/handler_gate.hpp"
#include "platform/http/ipc_route.hpp"
#include "platform/http/kept_address.hpp"
#include "platform/http/main_loop.hpp"
#include "platform/http/scripted_routes.hpp"
#include "shell/call.hpp"
#include "shell/config.hpp"

namespace vesk::platform::http {
namespace {

constexpr std::size_t kMaxBody = 16u << 20;

// How long a stop waits for the connection threads: idle ones end at once; one still
// writing an answer out then finishes on its own.
constexpr auto kStopBound = std::chrono::milliseconds(500);

// Without the token only the page's files are answered: anything else is refused from
// its head alone, before a byte of its body is read.
bool needs_token(const httplib::Request& req) {
    return (req.method != "GET" && req.method != "HEAD") || req.path == "/events";
}

// The methods whose requests the HTTP library reads a body for.
bool reads_body(const httplib::Request& req) {
    return req.method == "POST" || req.method == "PUT" || req.method == "PATCH"
           || req.method == "DELETE" || req.method == "PRI";
}

// What a body may hold as it is read: its length, or the most when it comes in chunks.
std::size_t body_bytes(const httplib::Request& req, std::size_t most) {
    if (!req.has_header("Content-Length"))
        return req.has_header("Transfer-Encoding") ? most : 0;
    const std::string text = req.get_header_value("Content-Length");
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || n > most)
        return most;
    return static_cast<std::size_t>(n);
}

}  // namespace

// The parts the host wires together; the server is declared last so that it goes
// first, while everything its handlers use is still there. The connection threads keep
// it alive, so it may outlive the host itself by the time they take to finish.
struct BrowserHost::Impl {
    explicit Impl(const shell::AssetTable& table) : assets(table) {}

    // Ends serving within the stop's bound: the event streams end, the calls still
    // running are answered with a sentence, idle connections close, and no thread is
    // awaited past the bound.
    void stop() {
        const auto deadline = std::chrono::steady_clock::now() + kStopBound;
        events.close_all();
        gate.close(shell::embedded_config().product_name + " is closing, so this call was stopped.",
                   deadline);
        server.stop_serving(deadline);
    }

    const shell::AssetTable& assets;
    AssetBodies bodies;  // the files' bodies, shared by the answers that send them
    std::function<void(shell::Call)> route;
    DownloadFilter download_filter;
    AccessChecks access;
    std::optional<std::uint16_t> displaced;  // the kept port, when it was taken
    shell::ContentPolicy policy;
    MainLoop loop;
    HandlerGate gate;
    EventStream events;
    ConnectionServer server;
};

BrowserHost::BrowserHost(const shell::AssetTable& assets, bool test_hooks)
    : impl_(std::make_shared<Impl>(assets)), test_hooks_(test_hooks) {
    scripted_.on_close([this] { close_window(); });
    browser_desktop_ = std::make_unique<BrowserDesktop>([this] { close_window(); },
                                                        [this] { impl_->loop.request_restart(); });
}

// What the host was given goes with its owner after this: the handlers still using it
// are awaited (short work), the threads still writing answers are not.
BrowserHost::~BrowserHost() {
    impl_->stop();
    impl_->gate.wait_for_passes();
}

void BrowserHost::close_window() {
    if (keep_open_ && keep_open_())
        return;
    request_exit(0);
}

shell::Desktop& BrowserHost::desktop() {
    if (test_hooks_)
        return scripted_;
    return *browser_desktop_;
}

// The scripted desktop stands in for a window in tests, buttons and dialogs included.
shell::HostFeatures BrowserHost::features() const {
    if (test_hooks_)
        return {};
    return shell::HostFeatures{false, false, false, false};
}

void BrowserHost::present_window() {
    if (test_hooks_)
        scripted_.present();
}

const std::string& BrowserHost::token() const {
    return impl_->access.token;
}

bool BrowserHost::restart_requested() const {
    return impl_->loop.restart_requested();
}

void BrowserHost::set_close_handler(std::function<bool()> keep_open) {
    keep_open_ = std::move(keep_open);
}

void BrowserHost::set_download_filter(
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> allowed) {
    impl_->download_filter = std::move(allowed);
}

void BrowserHost::set_router(std::function<void(shell::Call)> route) {
    impl_->route = std::move(route);
}

base::Result<void> BrowserHost::start(const BrowserHostOptions& options) {
    if (sodium_init() < 0)
        return base::fail("the random source is not available");
    Impl& m = *impl_;
    std::optional<KeptAddress> kept;
    if (options.kept_address)
        kept = read_kept_address(*options.kept_address);
    if (options.token && parse_address("http://127.0.0.1:1/#t=" + *options.token))
        m.access.token = *options.token;
    else if (kept && !options.new_token)
        m.access.token = kept->token;
    else
        m.access.token = new_token();
    m.server.set_payload_max_length(kMaxBody);
    if (options.port) {
        VESK_TRY_ASSIGN(m.access.port, m.server.bind_loopback(*options.port));
    } else if (kept) {
        // Another program may have taken the port meanwhile: then any free one.
        if (auto bound = m.server.bind_loopback(kept->port)) {
            m.access.port = *bound;
        } else {
            m.displaced = kept->port;
            VESK_TRY_ASSIGN(m.access.port, m.server.bind_loopback(0));
        }
    } else {
        VESK_TRY_ASSIGN(m.access.port, m.server.bind_loopback(0));
    }
    m.policy = host_page_policy(m.access.origin());

    // A request refused from its head alone is answered so, and ends its connection:
    // what follows its head is a body never read. (The request is the server's own
    // object, not const.) A compressed body is refused before a byte of it is read or
    // inflated, once the request has shown the token.
    const auto refused = [&m](const httplib::Request& req, httplib::Response& res) {
        if (!m.access.own_address(req)) {
            res.status = 403;
        } else if (!m.access.authorised(req, req.path == "/events") && needs_token(req)) {
            if (req.path == "/ipc")
                refuse_call(res);
            else
                res.status = 401;
        } else if (reads_body(req) && body_is_coded(req)) {
            if (req.path == "/ipc") {
                refuse_coded_call(res);
            } else {
                res.status = 415;
                res.set_header("Accept-Encoding", "identity");
            }
        } else if (reads_body(req) && !body_type_read(req)) {
            // Before the HTTP library reads it as a form, whose limit would answer first.
            refuse_typed_call(res);
        } else {
            return false;
        }
        ConnectionServer::close_after_answer(const_cast<httplib::Request&>(req));
        return true;
    };
    m.server.set_pre_routing_handler(
        [&m, refused](const httplib::Request& req, httplib::Response& res) {
            if (refused(req, res))
                return httplib::Server::HandlerResponse::Handled;
            // A connection that showed the token is the page's: it keeps its place. One
            // past its address's share is shut unanswered.
            const bool events = req.path == "/events";
            using Place = ConnectionServer::Place;
            if (m.access.authorised(req, events)
                && !m.server.vouch_for_connection(events ? Place::stream : Place::call)) {
                res.status = 503;
                return httplib::Server::HandlerResponse::Handled;
            }
            // A body is read only into a share of the calls' memory taken for it, all
            // at once, with room for its values; one the pools cannot hold is refused
            // unread.
            if (reads_body(req)) {
                const std::size_t bytes = body_bytes(req, kMaxBody);
                auto memory = shell::reserve_call_memory(bytes);
                if (!memory) {
                    if (req.path == "/ipc")
                        refuse_busy_call(res);
                    else
                        res.status = 503;
                    res.set_header("Retry-After", "1");
                    ConnectionServer::close_after_answer(const_cast<httplib::Request&>(req));
                    return httplib::Server::HandlerResponse::Handled;
                }
                // Read into one block of its length: a string grown as it arrives
                // would hold up to twice as much, and three times while it moves.
                const_cast<httplib::Request&>(req).body.reserve(bytes);
                ConnectionServer::hold_request_memory(std::move(*memory));
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    // A client that asks before it sends its body is refused before it sends a byte.
    m.server.set_expect_100_continue_handler(
        [refused](const httplib::Request& req, httplib::Response& res) {
            return refused(req, res) ? res.status : 100;
        });
    m.server.Post("/ipc", [&m](const httplib::Request& req, httplib::Response& res) {
        answer_ipc(m.access, m.gate, m.route, req, res);
    });
    m.server.Get("/events", [&m](const httplib::Request& req, httplib::Response& res) {
        m.events.answer(m.access, req, res, ConnectionServer::current_socket());
    });
    m.server.Post("/download",
                  gated(m.gate, [&m](const httplib::Request& req, httplib::Response& res) {
                      answer_download(m.access, m.download_filter, req, res);
                  }));
    add_scripted_routes(m.server, m.access, m.gate, test_hooks_ ? &scripted_ : nullptr);
    m.server.Get(".*", gated(m.gate, [&m](const httplib::Request& req, httplib::Response& res) {
                     answer_asset(m.assets, m.bodies, m.policy, req, res);
                 }));

    ConnectionLimits limits;
    limits.head_timeout = std::chrono::milliseconds(std::max(1, options.head_timeout_ms));
    limits.read_timeout = std::chrono::milliseconds(std::max(1, options.read_timeout_ms));
    limits.max_per_address = std::max<std::size_t>(1, options.max_per_address);
    limits.max_streams_per_address = std::max<std::size_t>(1, options.max_streams_per_address);
    limits.max_unproven = std::max<std::size_t>(1, options.max_unproven);
    limits.max_threads = options.max_threads;
    limits.max_body = kMaxBody;
    VESK_TRY(m.server.start(limits, impl_));
    if (options.token_file) {
        if (auto written = write_private_line(*options.token_file, address()); !written)
            return base::fail("cannot write the token file: " + written.error().message);
    }
    if (options.kept_address) {
        // Without it the program runs all the same; the next start only gets a new address.
        std::error_code ec;
        std::filesystem::create_directories(options.kept_address->parent_path(), ec);
        if (auto kept_now = write_private_line(*options.kept_address, address()); !kept_now)
            base::diag("the browser host's address is not kept for the next start: ",
                       kept_now.error().message);
    }
    return {};
}

std::uint16_t BrowserHost::port() const {
    return impl_->access.port;
}

std::optional<std::uint16_t> BrowserHost::displaced_port() const {
    return impl_->displaced;
}

std::string BrowserHost::origin() const {
    return impl_->access.origin();
}

std::string BrowserHost::address() const {
    return impl_->access.origin() + "/#t=" + impl_->access.token;
}

int BrowserHost::run() {
    const int code = impl_->loop.run();
    impl_->stop();
    return code;
}

void BrowserHost::emit(std::string_view name, std::string payload_json) {
    impl_->events.publish(name, payload_json);
}

void BrowserHost::request_exit(int code) {
    impl_->loop.request_exit(code);
}

void BrowserHost::run_on_main(std::function<void()> closure) {
    impl_->loop.post(std::move(closure));
}

}  // namespace vesk::platform::http
