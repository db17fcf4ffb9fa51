#pragma once

// The browser host: the page and its commands over HTTP on the loopback address, so
// that the interface runs in a browser (headless Chromium in tests, or any browser on a
// machine without a display). It binds 127.0.0.1 only and requires a random token on
// everything but the page's files; Host and Origin must name its own address. Port and
// token are kept from one start to the next unless asked otherwise.
//
//   POST /ipc     Authorization: Bearer TOKEN, {"cmd": NAME, "args": {...}}
//                 -> 200 {"ok": true, "value": ...} or {"ok": false, "error": SENTENCE};
//                    401 without the token (the address's query never carries it here),
//                    403 for a foreign Host or Origin.
//   GET /events?t=TOKEN   text/event-stream: "event: NAME" / "data: JSON" per event (an
//                 EventSource cannot send headers, so only this route reads the query).
//   POST /download  (token) {"path": FILE}: the bytes of one audio or MIDI file as an
//                 attachment, which is how a browser takes a file "dragged out". FILE
//                 must be absolute and normal; only a regular file that the download
//                 filter accepts goes out (400 malformed, 403 refused, 404 missing).
//   any other GET         a file of the page, with the content security policy on HTML.
//
// With the test hooks on (a test option, never in a plain --serve run) the desktop is
// scripted and two routes more exist:
//   POST /__test/dialog   (token) a JSON array of paths, or null: the next dialog's answer.
//   GET /__test/calls     (token) the recorded desktop calls, a JSON array.
// Without them the desktop is the browser's (BrowserDesktop).
//
// Each concern has a file of its own, which the host wires together: the access checks
// (access_checks.hpp), /ipc (ipc_route.hpp), the event stream (event_stream.hpp),
// /download (download_route.hpp), the test routes (scripted_routes.hpp), the page's
// files (asset_route.hpp) and the main loop with its restart (main_loop.hpp).
//
// Connections get a thread each from an elastic pool, and a request's head must arrive
// whole, within a size, before its deadline. Without the token a request is answered
// only with the page's files: anything else is refused from its head, before a byte of
// its body is read. Connections that showed the token are counted per client address,
// calls and event streams apart; the others share one cap, at which a new connection
// closes the one idle longest among them. Answers without the token are held to a
// minimum rate, and past the places kept for new connections the slowest of them gives
// way; idle kept-alive connections with the token give way oldest first beyond their
// budget. So idle, half-sent, trickled or slowly read requests of any local process
// cannot hold the page's calls up, keep them out or cut the page's files. A page file
// answers one byte range at most and is never compressed afresh; every body is counted
// as it is read (413 past the limit, 411 for a body without a length); an exception on
// a connection thread ends that connection only.
//
// A stop (run() returning, or the destructor) takes half a second at most, whatever
// the commands do: calls still running are answered with a sentence, and connection
// threads still writing an answer finish on their own afterwards, keeping what they
// use alive.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/assets.hpp"
#include "shell/call.hpp"
#include "shell/host.hpp"
#include "shell/scripted_desktop.hpp"

namespace vesk::platform::http {

struct BrowserHostOptions {
    // Absent: the kept address's port, or any free one when it is taken or none is
    // kept; 0: a free port.
    std::optional<std::uint16_t> port;
    // Receives one line, the address to open, created with mode 0600.
    std::optional<std::filesystem::path> token_file;
    // Where the address is kept from one start to the next (mode 0600): its port and
    // token are used again, and the address of this start is written back.
    std::optional<std::filesystem::path> kept_address;
    // A token made afresh instead of the kept one.
    bool new_token = false;
    // After a restart in place: the token the open pages hold (the port comes back in
    // `port`). Goes before the kept one.
    std::optional<std::string> token;
    // The longest wait for a request's whole head, and for each piece of its body, in
    // milliseconds. The head's is long enough for a client on a busy machine that
    // connected and then waited its turn to send, and for a browser's connections opened
    // ahead of need (kept unused for up to 10 s); idle connections are bounded by the
    // cap on unproven ones below, not by this.
    int head_timeout_ms = 15000;
    int read_timeout_ms = 1000;
    // Connections that showed the token which one client address may hold open at
    // once for calls, and for event streams: well above what pages open, far below
    // what would use up the threads. Streams have a share of their own, so pages that
    // come and go never keep the calls out.
    std::size_t max_per_address = 256;
    std::size_t max_streams_per_address = 64;
    // Connections that have not shown the token, all addresses together; at the cap a
    // new one closes the one idle longest, so they never keep the page out.
    std::size_t max_unproven = 256;
    std::size_t max_threads = 1024;
};

class BrowserHost final : public shell::Host {
  public:
    // test_hooks: the scripted desktop and its routes (tests only).
    BrowserHost(const shell::AssetTable& assets, bool test_hooks);
    ~BrowserHost() override;
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // Where calls go (the router of the program's own and the framework commands).
    // Set it before start().
    void set_router(std::function<void(shell::Call)> route);
    // Which files POST /download may hand out, asked with the requested path and the
    // file's real path (every link resolved). Without it none is. Set it before start().
    void set_download_filter(std::function<bool(const std::filesystem::path& requested,
                                                const std::filesystem::path& real)>
                                 allowed);
    // Asked when the page closes the window: true keeps it open.
    void set_close_handler(std::function<bool()> keep_open);

    // Binds the address, makes the token, writes the token file and starts serving.
    base::Result<void> start(const BrowserHostOptions& options);

    std::uint16_t port() const;
    // The kept address's port when another program held it, so this start took another.
    std::optional<std::uint16_t> displaced_port() const;
    // "http://127.0.0.1:PORT/#t=TOKEN": for the person who started the program only.
    std::string address() const;
    std::string origin() const;  // "http://127.0.0.1:PORT"

    // The token, for a restart that keeps the open pages working. Not for diagnostics.
    const std::string& token() const;

    // Runs main-thread closures until request_exit(); returns its exit code. Stops
    // serving before it returns, within the stop's bound.
    int run();
    // Whether the loop ended because the page asked for a restart.
    bool restart_requested() const;

    shell::ScriptedDesktop& scripted() { return scripted_; }

    void emit(std::string_view name, std::string payload_json) override;
    void request_exit(int code) override;
    void run_on_main(std::function<void()> closure) override;
    shell::Desktop& desktop() override;
    shell::HostFeatures features() const override;
    // A browser tab cannot be raised from here; with the test hooks the request is
    // recorded among the desktop calls.
    void present_window() override;

  private:
    void close_window();

    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the connection threads
    const bool test_hooks_;
    shell::ScriptedDesktop scripted_;
    std::unique_ptr<shell::Desktop> browser_desktop_;
    std::function<bool()> keep_open_;
};

}  // namespace vesk::platform::http
