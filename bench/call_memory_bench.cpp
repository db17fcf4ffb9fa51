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
//   call_memory_bench [ids] [--rows R] [--dir FOLDER] [--body-mib M]
//                     (default: 2000000 ids, a 1000-row library in the build folder,
//                     bodies of 16 MiB of tags)

#include <atomic>
#include <chrono>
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

#include <malloc.h>
#include <nlohmann/json.hpp>

#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "db/filter_clauses.hpp"
#include "db/library_db.hpp"
#include "shell/call.hpp"
#include "support/library_rows.hpp"
#include "support/page_commands.hpp"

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
                auto tags = json::read_list(parsed->at("args").at("tags"), json::read_string);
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

}  // namespace

int main(int argc, char** argv) {
    long long ids = 2'000'000;
    int rows = 1000;
    std::size_t body_mib = 16;
    std::filesystem::path folder = std::filesystem::current_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--rows" && i + 1 < argc)
            rows = std::atoi(argv[++i]);
        else if (a == "--body-mib" && i + 1 < argc)
            body_mib = static_cast<std::size_t>(std::atoll(argv[++i]));
        else
            ids = std::atoll(argv[i]);
    }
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
    return 0;
}
