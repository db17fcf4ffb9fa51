// What one large call costs in memory beyond its body: a "set_favorite" of N ids (the
// page's largest real calls act on every row of a library) read from its text as the
// hosts read it, run through the program's command table and answered; beside it the
// same call with every value of its text parsed into a tree first. Then the shape that
// costs the most per byte of body, a "set_user_tags" of 16 MiB of one-letter tags: one
// call, and 8 at once from 8 threads, as the hosts read them (their values charged to a
// call's budget), and one parsed whole without a budget, as they were read before.
// Every heap allocation of the process is counted here; the figures are the peak of
// live bytes above what was live with the bodies in hand, as a multiple of one body,
// and the growth of the process's peak resident memory over the same span.
//
//
// Then the program itself, started with --serve (--program PATH, default the one built
// beside this), driven over HTTP as callers from outside could: three 15.5 MB
// "/download" bodies of many small values at once; a "play_notes" of 240,000 notes; 50
// and 120 calls of 16 MiB (a "set_favorite" padded with spaces) at once; 16 clients
// looping calls of 950,000 one-letter strings while a page client calls
// "index_progress"; 8 clients emitting 1 MB events while 4 "/events" streams read
// slowly; a "reveal_item_in_dir" of 100,000 paths; a form-encoded 12 KB call; and the
// resident memory a quiet minute after all of it. Each figure is the growth of the
// program's peak resident memory (VmHWM) over its resident memory before.
//
//   call_memory_bench [ids] [--rows R] [--dir FOLDER] [--body-mib M]
//                     [--program PATH] [--program-only] [--quiet-s S]
//                     (default: 2000000 ids, a 1000-row library in the build folder,
//                     bodies of 16 MiB of tags, a quiet minute)

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "db/filter_clauses.hpp"
#include "db/library_db.hpp"
#include "shell/call.hpp"
#include "support/library_rows.hpp"
#include "support/page_commands.hpp"
#include "support/program_run.hpp"

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void counted(void* p) {
    const auto n = static_cast<long long>(malloc_usable_size(p));
    const long long now = live_bytes.fetch_add(n, std::memory_order_relaxed) + n;
    long long peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void* allocate(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    counted(p);
    return p;
}

void release(void* p) {
    if (p == nullptr)
        return;
    live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

using namespace vesk;
namespace fs = std::filesystem;

namespace {

struct Measured {
    long long extra_peak;
    double ms;
    bool ok;
    std::string answer;
};

// As the hosts read a call, or (`whole_tree`) with every value parsed, as they read it
// before id lists were kept as numbers.
shell::Call read_call(const std::string& body, bool whole_tree) {
    if (!whole_tree)
        return shell::read_call_message(body);
    shell::Call call;
    auto parsed = json::parse_text(body);
    if (!parsed || !parsed->is_object())
        return call;
    call.command = parsed->at("cmd").get<std::string>();
    call.args = std::make_shared<json::Value>(std::move(parsed->at("args")));
    return call;
}

Measured one_call(shell::Dispatcher& dispatcher, const std::string& body, bool whole_tree) {
    // The last call's task lets go of its arguments just after its answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto t0 = std::chrono::steady_clock::now();
    const long long base = live_bytes.load();
    peak_bytes.store(base);
    std::promise<std::pair<bool, std::string>> answered;
    auto done = answered.get_future();
    {
        shell::Call call = read_call(body, whole_tree);
        call.reply = shell::Reply(
            [&answered](bool ok, std::string payload) {
                answered.set_value({ok, std::move(payload)});
            },
            call.command);
        dispatcher.dispatch(std::move(call));
    }
    auto [ok, payload] = done.get();
    return {
        peak_bytes.load() - base,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
        ok, payload.substr(0, 200)};
}

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
long long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":"))
            return std::atoll(line.c_str() + field.size() + 1);
    }
    return -1;
}

// Gives freed memory back and restarts the peak: the resident size now.
long long settle_resident() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kb("VmRSS");
}

struct Crowd {
    long long extra_peak;       // heap bytes above the bodies
    long long resident_growth;  // bytes of peak resident memory above the start
    double ms;
    int refused;
    std::string answer;
};

// `bodies.size()` calls read and dispatched at once, each on a thread of its own, as
// the hosts' connection threads do; waits for every answer. `whole_tree`: read with
// every value parsed and no budget, then the tags read into strings and cleaned, as
// set_user_tags did before.
Crowd crowd(shell::Dispatcher& dispatcher, const std::vector<std::string>& bodies,
            bool whole_tree) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long resident = settle_resident();
    const long long base = live_bytes.load();
    peak_bytes.store(base);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::promise<std::pair<bool, std::string>>> answered(bodies.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        threads.emplace_back([&, i] {
            if (whole_tree) {
                auto parsed = json::parse_text(bodies[i]);
                auto tags = json::read_list(parsed->at("args").at("tags"), {SIZE_MAX, ""},
                                            json::read_string);
                const auto cleaned = db::normalize_tags(*tags);
                answered[i].set_value({true, std::to_string(cleaned.size()) + " tags"});
                return;
            }
            shell::Call call = shell::read_call_message(bodies[i]);
            call.reply = shell::Reply(
                [&answered, i](bool ok, std::string payload) {
                    answered[i].set_value({ok, std::move(payload)});
                },
                call.command);
            dispatcher.dispatch(std::move(call));
        });
    }
    Crowd out{0, 0, 0, 0, {}};
    for (auto& a : answered) {
        auto [ok, payload] = a.get_future().get();
        out.refused += ok ? 0 : 1;
        if (out.answer.empty())
            out.answer = payload.substr(0, 120);
    }
    for (auto& t : threads)
        t.join();
    out.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    out.extra_peak = peak_bytes.load() - base;
    out.resident_growth = (status_kb("VmHWM") - resident) * 1024;
    return out;
}

// {"cmd": "set_user_tags", "args": {"id": 1, "tags": ["a", "a", ...]}} of `size` bytes.
std::string one_letter_tags(std::size_t size) {
    std::string body = R"({"cmd": "set_user_tags", "args": {"id": 1, "tags": ["a")";
    body.reserve(size);
    while (body.size() + 4 + 3 <= size)
        body += R"(,"a")";
    body += "]}}";
    return body;
}

// ---- The program itself, over HTTP ----

long long process_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":"))
            return std::atoll(line.c_str() + field.size() + 1);
    }
    return -1;
}

struct Post {
    int status = 0;  // 0: no answer
    std::string body;
};

// One request on a connection of its own, as the probes from outside send them.
Post post(const bench::RunningProgram& p, const std::string& path, const std::string& body,
          const std::string& type = "application/json") {
    httplib::Client c("127.0.0.1", p.port());
    c.set_read_timeout(120, 0);
    c.set_write_timeout(120, 0);
    const httplib::Headers headers = {{"Authorization", "Bearer " + p.token()},
                                      {"Origin", p.origin()}};
    auto r = c.Post(path, headers, body, type);
    if (!r)
        return {};
    return {r->status, r->body};
}

std::string call_text(const std::string& cmd, const std::string& args) {
    return R"({"cmd":")" + cmd + R"(","args":)" + args + "}";
}

// `n` copies of `item` joined by commas.
std::string repeated(std::size_t n, const std::string& item) {
    std::string out;
    out.reserve(n * (item.size() + 1));
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += ',';
        out += item;
    }
    return out;
}

// The program's resident memory now, its peak restarted.
long long restart_peak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    return process_kb(pid, "VmRSS");
}

void report(const char* what, pid_t pid, long long before_kb, double ms, const std::string& how) {
    const long long peak = process_kb(pid, "VmHWM");
    std::printf("  %-44s peak resident +%7.1f MB, %7.0f ms; %s\n", what,
                static_cast<double>(peak - before_kb) * 1024 / 1e6, ms, how.c_str());
}

// `n` posts of `body` at once; how many answered ok, refused with the busy sentence,
// or otherwise.
std::string crowd_of(const bench::RunningProgram& p, std::size_t n, const std::string& path,
                     const std::string& body) {
    std::atomic<int> ok{0}, busy{0}, other{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i)
        threads.emplace_back([&] {
            const Post r = post(p, path, body);
            if (r.status == 200 && r.body.starts_with(R"({"ok":true)"))
                ++ok;
            else if (r.body.find("Too many large requests") != std::string::npos)
                ++busy;
            else
                ++other;
        });
    for (auto& t : threads)
        t.join();
    return std::to_string(ok.load()) + " ok, " + std::to_string(busy.load()) + " busy, "
           + std::to_string(other.load()) + " other";
}

int run_program(const std::string& program, const fs::path& folder, int quiet_s) {
    // A call refused before its body is sent ends its connection while the body goes.
    std::signal(SIGPIPE, SIG_IGN);
    using Clock = std::chrono::steady_clock;
    const auto ms_since = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    const fs::path home = folder / "call-memory-home";
    fs::remove_all(home);
    bench::RunningProgram p(program, home);
    if (!p.wait_for_address(60)) {
        std::fprintf(stderr, "the program gave no address:\n%s\n", p.log().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const pid_t pid = p.pid();
    const long long start_kb = process_kb(pid, "VmRSS");
    std::printf("\nThe program (--serve), resident %.1f MB at the start:\n",
                static_cast<double>(start_kb) * 1024 / 1e6);

    {  // Three /download bodies of 15.5 MB of small values at once.
        const std::string body =
            R"({"path": "/nowhere/a.wav", "pad": [)" + repeated(7'750'000, "0") + "]}";
        const long long before = restart_peak(pid);
        const auto t0 = Clock::now();
        std::vector<std::thread> threads;
        std::vector<int> statuses(3);
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([&, i] { statuses[i] = post(p, "/download", body).status; });
        for (auto& t : threads)
            t.join();
        report("3 x 15.5 MB /download at once:", pid, before, ms_since(t0),
               "answered " + std::to_string(statuses[0]) + " " + std::to_string(statuses[1]) + " "
                   + std::to_string(statuses[2]));
    }
    {  // play_notes of 240,000 plucked notes at pitch 0.
        const std::string body = call_text(
            "play_notes", R"({"preset":"pluck","notes":[)"
                              + repeated(240'000, R"({"note":0,"at":0,"length":1,"velocity":1})")
                              + "]}");
        const long long before = restart_peak(pid);
        const auto t0 = Clock::now();
        const Post r = post(p, "/ipc", body);
        report("play_notes of 240,000 notes:", pid, before, ms_since(t0), r.body.substr(0, 80));
    }
    const std::string favorite = [] {
        std::string b = call_text("set_favorite", R"({"ids":[1],"favorite":true})");
        b.resize((16u << 20) - 1, ' ');
        return b;
    }();
    for (const std::size_t n : {std::size_t{50}, std::size_t{120}}) {
        const long long before = restart_peak(pid);
        const auto t0 = Clock::now();
        const std::string how = crowd_of(p, n, "/ipc", favorite);
        report((std::to_string(n) + " x 16 MiB calls at once:").c_str(), pid, before, ms_since(t0),
               how);
    }
    {  // 16 clients flooding calls of 950,000 one-letter strings; the page calls meanwhile.
        const std::string flood =
            call_text("set_user_tags", R"({"id":1,"tags":[)" + repeated(950'000, R"("a")") + "]}");
        const long long before = restart_peak(pid);
        const auto t0 = Clock::now();
        std::atomic<bool> stop{false};
        std::atomic<int> flood_calls{0}, flood_busy{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([&] {
                while (!stop) {
                    const Post r = post(p, "/ipc", flood);
                    ++flood_calls;
                    if (r.body.find("Too many large requests") != std::string::npos)
                        ++flood_busy;
                }
            });
        int page_calls = 0, page_refused = 0;
        bench::PageClient page(p);
        while (ms_since(t0) < 15000) {
            const auto a = page.call("index_progress");
            ++page_calls;
            if (!a.ok())
                ++page_refused;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop = true;
        for (auto& t : threads)
            t.join();
        report("16 clients flooding, a page calling:", pid, before, ms_since(t0),
               std::to_string(page_refused) + " of " + std::to_string(page_calls)
                   + " page calls refused; " + std::to_string(flood_busy.load()) + " of "
                   + std::to_string(flood_calls.load()) + " flood calls busy");
    }
    {  // 8 clients emitting 1 MB events while 4 streams read slowly.
        const long long before = restart_peak(pid);
        const auto t0 = Clock::now();
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        std::atomic<long long> read_bytes{0};
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&] {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const int small = 4096;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
                sockaddr_in addr{};
                addr.sin_family = AF_INET;
                addr.sin_port = htons(static_cast<std::uint16_t>(p.port()));
                addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                    const std::string head =
                        "GET /events?t=" + p.token()
                        + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port()) + "\r\n\r\n";
                    (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
                    char buffer[1024];
                    while (!stop) {
                        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                        if (n > 0)
                            read_bytes += n;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                }
                ::close(fd);
            });
        const std::string emit =
            R"({"event":"big","payload":")" + std::string(1'000'000, 'x') + R"("})";
        std::atomic<int> emitted{0};
        std::vector<std::thread> emitters;
        for (int i = 0; i < 8; ++i)
            emitters.emplace_back([&] {
                bench::PageClient c(p);
                while (!stop) {
                    if (c.call("plugin:event|emit", emit).ok())
                        ++emitted;
                }
            });
        std::this_thread::sleep_for(std::chrono::seconds(15));
        stop = true;
        for (auto& t : emitters)
            t.join();
        for (auto& t : readers)
            t.join();
        report("8 emitting 1 MB events, 4 slow streams:", pid, before, ms_since(t0),
               std::to_string(emitted.load()) + " events");
    }
    {  // reveal_item_in_dir of 100,000 paths.
        const std::string body =
            call_text("plugin:opener|reveal_item_in_dir",
                      R"({"paths":[)" + repeated(100'000, R"("/music/a.wav")") + "]}");
        const long long before = restart_peak(pid);
        const auto t0 = Clock::now();
        const Post r = post(p, "/ipc", body);
        report("reveal_item_in_dir of 100,000 paths:", pid, before, ms_since(t0),
               r.body.substr(0, 80));
    }
    {  // A call as curl --data-binary sends it, form-encoded, of 12 KB.
        const std::string body =
            call_text("set_favorite",
                      R"({"ids":[1],"favorite":true,"pad":")" + std::string(12'000, 'x') + R"("})");
        const long long before = restart_peak(pid);
        const auto t0 = Clock::now();
        const Post r = post(p, "/ipc", body, "application/x-www-form-urlencoded");
        report("a form-encoded 12 KB call:", pid, before, ms_since(t0),
               std::to_string(r.status) + " " + r.body.substr(0, 80));
    }
    const long long after_kb = process_kb(pid, "VmRSS");
    std::this_thread::sleep_for(std::chrono::seconds(quiet_s));
    const long long quiet_kb = process_kb(pid, "VmRSS");
    std::printf(
        "  resident at the start %.1f MB, after the bursts %.1f MB, %d s later %.1f MB "
        "(+%.1f MB)\n",
        static_cast<double>(start_kb) * 1024 / 1e6, static_cast<double>(after_kb) * 1024 / 1e6,
        quiet_s, static_cast<double>(quiet_kb) * 1024 / 1e6,
        static_cast<double>(quiet_kb - start_kb) * 1024 / 1e6);
    p.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    long long ids = 2'000'000;
    int rows = 1000;
    std::size_t body_mib = 16;
    std::filesystem::path folder = std::filesystem::current_path();
#ifdef VESK_PROGRAM
    std::string program = VESK_PROGRAM;
#else
    std::string program;
#endif
    bool program_only = false;
    int quiet_s = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--program" && i + 1 < argc)
            program = argv[++i];
        else if (a == "--program-only")
            program_only = true;
        else if (a == "--quiet-s" && i + 1 < argc)
            quiet_s = std::atoi(argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--rows" && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (a == "--body-mib" && i + 1 < argc)
            body_mib = static_cast<std::size_t>(std::atoll(argv[++i]));
        else
            ids = std::atoll(argv[i]);
    }
    if (program_only)
        return program.empty() ? 1 : run_program(program, folder, quiet_s);
    const auto path = folder / ("call-memory-" + std::to_string(rows) + ".db");
    const bool fresh = !std::filesystem::exists(path);
    auto opened = db::open_library_db(path);
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
        return 1;
    }
    if (fresh)
        bench::generate(**opened, rows);
    bench::PageCommands page(*opened, folder);

    std::string body = R"({"cmd": "set_favorite", "args": {"favorite": true, "ids": [)";
    body.reserve(static_cast<std::size_t>(ids) * 9 + 100);
    for (long long id = 1; id <= ids; ++id) {
        if (id > 1)
            body += ',';
        body += std::to_string(id);
    }
    body += "]}}";
    body.shrink_to_fit();
    const double size = static_cast<double>(body.size());
    std::printf("set_favorite of %lld ids (body %.1f MB) on a %d-row library:\n", ids, size / 1e6,
                rows);
    for (const bool whole_tree : {true, false}) {
        for (int run = 0; run < 3; ++run) {
            const Measured m = one_call(page.dispatcher, body, whole_tree);
            if (!m.ok) {
                std::fprintf(stderr, "refused: %s\n", m.answer.c_str());
                return 1;
            }
            std::printf(
                "  %-26s run %d: peak %6.1f MB above the body = %5.2f x the body, %5.1f bytes "
                "per id, %5.0f ms\n",
                whole_tree ? "every value parsed:" : "id lists read as numbers:", run + 1,
                static_cast<double>(m.extra_peak) / 1e6, static_cast<double>(m.extra_peak) / size,
                static_cast<double>(m.extra_peak) / static_cast<double>(ids), m.ms);
        }
    }

    body.clear();
    body.shrink_to_fit();
    const std::string tags = one_letter_tags(body_mib << 20);
    const double tags_size = static_cast<double>(tags.size());
    std::printf("\nset_user_tags of %.0f one-letter tags (body %.1f MB):\n", (tags_size - 50) / 4,
                tags_size / 1e6);
    struct Run {
        const char* label;
        std::size_t calls;
        bool whole_tree;
    };
    for (const Run& run :
         {Run{"every value parsed, no budget:", 1, true}, Run{"as the hosts read it:", 1, false},
          Run{"8 at once, as the hosts read them:", 8, false}}) {
        const std::vector<std::string> bodies(run.calls, tags);
        const Crowd c = crowd(page.dispatcher, bodies, run.whole_tree);
        std::printf(
            "  %-36s heap peak %6.1f MB = %5.2f x one body, peak resident +%6.1f MB = %5.2f x "
            "one body, %5.0f ms, %d of %zu refused: %s\n",
            run.label, static_cast<double>(c.extra_peak) / 1e6,
            static_cast<double>(c.extra_peak) / tags_size,
            static_cast<double>(c.resident_growth) / 1e6,
            static_cast<double>(c.resident_growth) / tags_size, c.ms, c.refused, run.calls,
            c.answer.c_str());
    }
    if (!program.empty())
        return run_program(program, folder, quiet_s);
    return 0;
}
