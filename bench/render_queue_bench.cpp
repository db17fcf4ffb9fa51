// Calls beside a crowd of renders: 100 renders of a 1 s sample at +48 semitones, a
// quarter of the speed, with formants, are asked at once (each its own cache key), as
// many as the line takes wait their turn and the rest are refused. While they wait,
// "index_progress", "library_stats" and "pause" are timed through the same dispatcher
// and command threads. Then the program closes: every waiting render is answered.
// Prints the refusals' time, the calls' median and worst answer times, and the closing.
//
//   render_queue_bench [--dir FOLDER]     (default: a new folder under /tmp)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/render_limits.hpp"
#include "db/connection.hpp"
#include "db/library_db.hpp"
#include "db/scanned_files.hpp"
#include "db/sources.hpp"
#include "shell/call.hpp"
#include "shell/dispatcher.hpp"
#include "support/dispatcher_call.hpp"
#include "support/page_commands.hpp"
#include "test_support/audio_files.hpp"

using namespace vesk;

namespace {

using bench::figures;
using bench::ms_since;

struct Tally {
    std::mutex mu;
    std::condition_variable changed;
    int refused = 0, closing = 0, other = 0;
    double last_refusal_ms = 0;
};

void send(shell::Dispatcher& dispatcher, const std::string& command, const std::string& args,
          shell::Responder responder) {
    shell::Call c;
    c.command = command;
    c.args = std::make_shared<const json::Value>(nlohmann::json::parse(args));
    c.reply = shell::Reply(std::move(responder), command);
    dispatcher.dispatch(std::move(c));
}

// The time until `command` is answered, whatever the answer.
double answer_ms(shell::Dispatcher& dispatcher, const std::string& command) {
    std::promise<void> answered;
    auto done = answered.get_future();
    const auto t0 = std::chrono::steady_clock::now();
    send(dispatcher, command, "{}", [&answered](bool, std::string) { answered.set_value(); });
    done.wait();
    return ms_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path folder;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            folder = argv[++i];
    if (folder.empty()) {
        char name[] = "/tmp/render-queue-bench-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            return 1;
        folder = name;
    }
    const auto wav = folder / "lib" / "tone.wav";
    std::filesystem::create_directories(wav.parent_path());
    test::write_wav(wav, test::tone(220, 1.0, 0.5, 44100, 2));
    auto opened = db::open_library_db(folder / "library.db");
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().message.c_str());
        return 1;
    }
    std::shared_ptr<db::Db> db = *opened;
    auto source = db::add_source_row(*db, wav.parent_path().string());
    db::ScannedFile file;
    file.path = wav.string();
    file.name = "tone";
    file.ext = "wav";
    file.size = 1;
    if (!source || !db::upsert_scanned_samples(*db, *source, "lib", {&file, 1})) {
        std::fprintf(stderr, "the library's rows could not be written\n");
        return 1;
    }
    const std::int64_t id = 1;  // the first row of a new library
    bench::PageCommands page(db, folder);
    shell::Dispatcher& dispatcher = page.dispatcher;

    constexpr int kRenders = 100;
    auto tally = std::make_shared<Tally>();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRenders; ++i) {
        const std::string args = R"({"id": )" + std::to_string(id) + R"(, "params": {"semitones": )"
                                 + std::to_string(48 - i * 0.01)
                                 + R"(, "rate": 0.25, "formants": true}, "label": "q)"
                                 + std::to_string(i) + R"(", "keep": false})";
        send(dispatcher, "render_sample", args, [tally, t0](bool ok, std::string payload) {
            std::lock_guard lock(tally->mu);
            if (!ok && payload == commands::kTooManyRenders) {
                ++tally->refused;
                tally->last_refusal_ms = ms_since(t0);
            } else if (!ok && payload.find("closing") != std::string::npos) {
                ++tally->closing;
            } else {
                ++tally->other;
            }
            tally->changed.notify_all();
        });
    }
    std::printf("%d renders asked; %zu run at once, %zu may wait\n", kRenders,
                page.app->render_turns.running(), render::kMaxWaitingRenders);

    for (const char* command : {"index_progress", "library_stats", "pause"}) {
        std::vector<double> ms;
        for (int i = 0; i < 50; ++i)
            ms.push_back(answer_ms(dispatcher, command));
        const auto f = figures(ms);
        std::printf("  %-15s median %.2f ms, p95 %.2f ms, worst %.2f ms\n", command, f.median_ms,
                    f.p95_ms, *std::max_element(ms.begin(), ms.end()));
    }
    {
        std::lock_guard lock(tally->mu);
        std::printf("  refused at once: %d (the last %.1f ms after the first ask); %zu waiting\n",
                    tally->refused, tally->last_refusal_ms, page.app->render_turns.waiting());
    }
    const auto closed_at = std::chrono::steady_clock::now();
    commands::stop_renders(*page.app);
    std::unique_lock lock(tally->mu);
    tally->changed.wait(lock,
                        [&] { return tally->refused + tally->closing + tally->other == kRenders; });
    std::printf(
        "  closing: every render answered %.1f ms after the stop (%d with the closing "
        "sentence, %d otherwise)\n",
        ms_since(closed_at), tally->closing, tally->other);
    return 0;
}
