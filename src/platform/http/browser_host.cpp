#include "platform/http/browser_host.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.hpp"
#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "platform/http/browser_desktop.hpp"
#include "platform/http/connection_server.hpp"
#include "platform/http/kept_address.hpp"
#include "shell/config.hpp"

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

using namespace std::chrono_literals;

// What the page may take as a download: the files it would drag out.
const char* download_type(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    static const std::pair<const char*, const char*> kTypes[] = {
        {".wav", "audio/wav"},   {".wave", "audio/wav"},  {".aif", "audio/aiff"},
        {".aiff", "audio/aiff"}, {".aifc", "audio/aiff"}, {".flac", "audio/flac"},
        {".mp3", "audio/mpeg"},  {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},
        {".m4a", "audio/mp4"},   {".caf", "audio/x-caf"}, {".mid", "audio/midi"},
        {".midi", "audio/midi"},
    };
    for (const auto& [e, type] : kTypes) {
        if (ext == e)
            return type;
    }
    return nullptr;
}

// An absolute path in its normal form, without NUL bytes: no "." or ".." parts, no
// doubled or trailing separators. (open() would stop at a NUL that the extension check
// read past.)
bool plain_file_path(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.back() == '/'
        || path.find('\0') != std::string::npos || path.find("//") != std::string::npos)
        return false;
    for (const auto& part : std::filesystem::path(path).relative_path()) {
        if (part == "." || part == "..")
            return false;
    }
    return true;
}

// The path the kernel holds for an open file; empty when it cannot say.
std::filesystem::path opened_path(int fd) {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::filesystem::path() : path;
}

// Content-Disposition for a file name of any bytes: an ASCII fallback and the UTF-8 name.
std::string attachment(const std::string& name) {
    std::string ascii, encoded;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : name) {
        const bool plain = std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ' ';
        ascii += plain && c < 0x80 ? static_cast<char>(c) : '_';
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

constexpr std::size_t kMaxBody = 16u << 20;
constexpr std::size_t kMaxQueued = 65536;  // events waiting for one slow stream

struct StreamClient {
    std::mutex mu;  // guards the members below
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool closed = false;
    bool greeted = false;
};

std::string answer_json(bool ok, const std::string& payload) {
    json::Writer w;
    w.begin_object();
    w.field_bool("ok", ok);
    if (ok) {
        w.key("value");
        w.raw(payload.empty() ? std::string_view("null") : std::string_view(payload));
    } else {
        w.field_str("error", std::string_view(payload));
    }
    w.end_object();
    return w.take();
}

std::string hex_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex);
}

}  // namespace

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

bool token_matches(std::string_view expected, std::string_view given) {
    if (expected.empty() || expected.size() != given.size())
        return false;
    return sodium_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

struct BrowserHost::Impl {
    const shell::AssetTable& assets;
    std::function<void(shell::Call)> route;
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> download_filter;
    ConnectionServer server;
    std::uint16_t port = 0;
    std::optional<std::uint16_t> displaced;  // the kept port, when it was taken
    std::string token;
    shell::ContentPolicy policy;

    std::mutex clients_mu;  // guards clients
    std::vector<std::shared_ptr<StreamClient>> clients;

    std::mutex main_mu;  // guards main_queue and exit_code
    std::condition_variable main_cv;
    std::deque<std::function<void()>> main_queue;
    std::optional<int> exit_code;
    std::atomic<bool> restart{false};

    explicit Impl(const shell::AssetTable& table) : assets(table) {}

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // The token in the Authorization header; only the event stream, which a browser
    // opens without headers, may carry it in the address instead.
    bool authorised(const httplib::Request& req, bool query_allowed = false) const {
        std::string given;
        const std::string auth = req.get_header_value("Authorization");
        if (auth.starts_with("Bearer ")) {
            given = auth.substr(7);
        } else if (query_allowed && req.has_param("t")) {
            given = req.get_param_value("t");
        }
        return token_matches(token, given);
    }

    // Host must name this address; Origin, when sent, this origin.
    bool own_address(const httplib::Request& req) const {
        if (req.get_header_value("Host") != "127.0.0.1:" + std::to_string(port))
            return false;
        if (req.has_header("Origin") && req.get_header_value("Origin") != origin())
            return false;
        return true;
    }

    void close_clients() {
        std::lock_guard lock(clients_mu);
        for (auto& c : clients) {
            std::lock_guard client_lock(c->mu);
            c->closed = true;
            c->cv.notify_all();
        }
        clients.clear();
    }

    void handle_ipc(const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) {
            res.status = 401;
            res.set_content(answer_json(false, "A token is required"), "application/json");
            return;
        }
        shell::Call call = shell::read_call_message(req.body);
        if (call.command.empty()) {
            res.status = 400;
            res.set_content(answer_json(false, "The call needs a command name"),
                            "application/json");
            return;
        }
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto answer = promise->get_future();
        call.reply = shell::Reply(
            [promise](bool ok, std::string payload) {
                promise->set_value({ok, std::move(payload)});
            },
            call.command);
        if (route) {
            route(std::move(call));
        }
        call = shell::Call{};  // drops the reply if no router took it
        const auto [ok, payload] = answer.get();
        res.set_header("Cache-Control", "no-store");
        res.set_content(answer_json(ok, payload), "application/json");
    }

    void handle_download(const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req)) {
            res.status = 401;
            return;
        }
        auto parsed = json::parse_text(req.body);
        std::string path;
        if (parsed && parsed->is_object()) {
            auto p = parsed->find("path");
            if (p != parsed->end() && p->is_string())
                path = p->get_ref<const std::string&>();
        }
        if (!plain_file_path(path) || !download_type(path)) {
            res.status = 400;
            return;
        }
        // Links resolved first: what is checked is the file the bytes come from.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            res.status = 404;
            return;
        }
        const std::filesystem::path real(resolved);
        std::free(resolved);
        const char* type = download_type(real);
        if (!type || !download_filter || !download_filter(path, real)) {
            res.status = 403;
            return;
        }
        // Not blocking: a FIFO under an audio name must not hold the thread.
        const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            res.status = 404;
            return;
        }
        auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        // A folder on the way swapped for a link since the check opens another file.
        if (opened_path(fd) != real) {
            res.status = 403;
            return;
        }
        res.set_header("Content-Disposition",
                       attachment(std::filesystem::path(path).filename().string()));
        res.set_header("Cache-Control", "no-store");
        res.set_content_provider(
            static_cast<std::size_t>(st.st_size), type,
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buffer[64 * 1024];
                const std::size_t want = std::min(length, sizeof buffer);
                const ssize_t n = ::pread(*file, buffer, want, static_cast<off_t>(offset));
                if (n <= 0)
                    return false;
                return sink.write(buffer, static_cast<std::size_t>(n));
            });
    }

    void handle_events(const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, true)) {
            res.status = 401;
            return;
        }
        auto client = std::make_shared<StreamClient>();
        {
            std::lock_guard lock(clients_mu);
            clients.push_back(client);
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
                        client->cv.wait_for(
                            lock, 15s, [&] { return !client->queue.empty() || client->closed; });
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
                std::lock_guard lock(clients_mu);
                std::erase(clients, client);
            });
    }

    void handle_asset(const httplib::Request& req, httplib::Response& res) {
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
            res.set_content(std::string(reinterpret_cast<const char*>(stored->data.data()),
                                        stored->data.size()),
                            answer->content_type);
            return;
        }
        res.set_content(std::move(answer->body), answer->content_type);
    }
};

BrowserHost::BrowserHost(const shell::AssetTable& assets, bool test_hooks)
    : impl_(std::make_unique<Impl>(assets)), test_hooks_(test_hooks) {
    scripted_.on_close([this] { close_window(); });
    browser_desktop_ = std::make_unique<BrowserDesktop>([this] { close_window(); },
                                                        [this] {
                                                            impl_->restart = true;
                                                            request_exit(0);
                                                        });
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
    return impl_->token;
}

bool BrowserHost::restart_requested() const {
    return impl_->restart;
}

BrowserHost::~BrowserHost() {
    impl_->close_clients();
    impl_->server.stop_serving();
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
        m.token = *options.token;
    else if (kept && !options.new_token)
        m.token = kept->token;
    else
        m.token = hex_token();
    m.server.set_payload_max_length(kMaxBody);
    if (options.port) {
        VESK_TRY_ASSIGN(m.port, m.server.bind_loopback(*options.port));
    } else if (kept) {
        // Another program may have taken the port meanwhile: then any free one.
        if (auto bound = m.server.bind_loopback(kept->port)) {
            m.port = *bound;
        } else {
            m.displaced = kept->port;
            VESK_TRY_ASSIGN(m.port, m.server.bind_loopback(0));
        }
    } else {
        VESK_TRY_ASSIGN(m.port, m.server.bind_loopback(0));
    }
    m.policy = shell::embedded_config().policy;
    for (auto& d : m.policy.directives) {
        if (d.name == "connect-src")
            d.sources.push_back(m.origin());
    }

    m.server.set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response& res) {
        if (!m.own_address(req)) {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }
        // A connection that showed the token is the page's: it keeps its place. One
        // past its address's share is shut unanswered.
        if (m.authorised(req, req.path == "/events") && !m.server.vouch_for_connection()) {
            res.status = 503;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m.server.Post("/ipc", [&m](const httplib::Request& req, httplib::Response& res) {
        m.handle_ipc(req, res);
    });
    m.server.Get("/events", [&m](const httplib::Request& req, httplib::Response& res) {
        m.handle_events(req, res);
    });
    m.server.Post("/download", [&m](const httplib::Request& req, httplib::Response& res) {
        m.handle_download(req, res);
    });
    if (test_hooks_) {
        add_test_routes();
    } else {
        // Not the page's fallback either: a plain run has no test routes at all.
        m.server.Get("/__test/.*",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    }
    m.server.Get(".*", [&m](const httplib::Request& req, httplib::Response& res) {
        m.handle_asset(req, res);
    });

    ConnectionLimits limits;
    limits.head_timeout = std::chrono::milliseconds(std::max(1, options.head_timeout_ms));
    limits.read_timeout = std::chrono::milliseconds(std::max(1, options.read_timeout_ms));
    limits.max_per_address = std::max<std::size_t>(1, options.max_per_address);
    limits.max_unproven = std::max<std::size_t>(1, options.max_unproven);
    limits.max_threads = options.max_threads;
    VESK_TRY(m.server.start(limits));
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

void BrowserHost::add_test_routes() {
    Impl& m = *impl_;
    m.server.Post("/__test/dialog", [this](const httplib::Request& req, httplib::Response& res) {
        if (!impl_->authorised(req)) {
            res.status = 401;
            return;
        }
        auto parsed = json::parse_text(req.body);
        std::vector<std::string> paths;
        if (parsed && parsed->is_array()) {
            auto list = json::read_list(*parsed, json::read_string);
            if (!list) {
                res.status = 400;
                return;
            }
            paths = std::move(*list);
        } else if (!parsed || !parsed->is_null()) {
            res.status = 400;
            return;
        }
        scripted_.push_dialog_answer(std::move(paths));
        res.set_content("null", "application/json");
    });
    m.server.Get("/__test/calls", [this](const httplib::Request& req, httplib::Response& res) {
        if (!impl_->authorised(req)) {
            res.status = 401;
            return;
        }
        std::string out = "[";
        for (const auto& c : scripted_.calls()) {
            if (out.size() > 1)
                out += ',';
            out += c;
        }
        out += ']';
        res.set_content(out, "application/json");
    });
}

std::uint16_t BrowserHost::port() const {
    return impl_->port;
}

std::optional<std::uint16_t> BrowserHost::displaced_port() const {
    return impl_->displaced;
}

std::string BrowserHost::origin() const {
    return impl_->origin();
}

std::string BrowserHost::address() const {
    return impl_->origin() + "/#t=" + impl_->token;
}

int BrowserHost::run() {
    Impl& m = *impl_;
    int code = 0;
    while (true) {
        std::function<void()> next;
        {
            std::unique_lock lock(m.main_mu);
            m.main_cv.wait(lock, [&] { return !m.main_queue.empty() || m.exit_code; });
            if (m.main_queue.empty()) {
                code = *m.exit_code;
                break;
            }
            next = std::move(m.main_queue.front());
            m.main_queue.pop_front();
        }
        next();
    }
    m.close_clients();
    m.server.stop_serving();
    return code;
}

void BrowserHost::emit(std::string_view name, std::string payload_json) {
    const std::string message = sse_message(name, payload_json);
    if (message.empty())
        return;
    std::lock_guard lock(impl_->clients_mu);
    for (auto& c : impl_->clients) {
        std::lock_guard client_lock(c->mu);
        if (c->queue.size() >= kMaxQueued) {
            c->closed = true;  // a stream this far behind is dropped, not grown
        } else {
            c->queue.push_back(message);
        }
        c->cv.notify_all();
    }
}

void BrowserHost::request_exit(int code) {
    std::lock_guard lock(impl_->main_mu);
    if (!impl_->exit_code)
        impl_->exit_code = code;
    impl_->main_cv.notify_all();
}

void BrowserHost::run_on_main(std::function<void()> closure) {
    std::lock_guard lock(impl_->main_mu);
    impl_->main_queue.push_back(std::move(closure));
    impl_->main_cv.notify_all();
}

}  // namespace vesk::platform::http
