// What one large call costs in memory beyond its body: a "set_favorite" of N ids (the
// page's largest real calls act on every row of a library) read from its text as the
// hosts read it, run through the program's command table and answered; beside it the
// same call with every value of its text parsed into a tree first. Every heap
// allocation of the process is counted here; the figures are the peak of live bytes
// above what was live with the body in hand, per id and as a multiple of the body.
//
//   call_memory_bench [ids] [--rows R] [--dir FOLDER]
//                     (default: 2000000 ids, a 1000-row library in the build folder)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include <malloc.h>
#include <nlohmann/json.hpp>

#include "base/json/value.hpp"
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

}  // namespace

int main(int argc, char** argv) {
    long long ids = 2'000'000;
    int rows = 1000;
    std::filesystem::path folder = std::filesystem::current_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--rows" && i + 1 < argc)
            rows = std::atoi(argv[++i]);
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
    return 0;
}
