// Playback and the page's calls beside a share that stops answering: a FUSE
// pass-through (python3-fusepy) whose opens, reads or attribute looks can be held, so
// the kernel waits as it does for a real network share. The engine plays on the fake
// device (48 kHz), pulled by hand; the page's calls go through the command table.
//
//   opens    50 plays 20 ms apart of files on the share whose open hangs, then a local
//            1 s WAV: the time from its play to its first sounding frame;
//   reads    300 plays 20 ms apart of 20 s files on the share whose reads hang six
//            seconds in: the most load and decode threads meanwhile, the process's
//            resident size before, at the end and 10 s after the share answers;
//   calls    70 "waveform_detail" calls on rows of the share while its opens and looks
//            hang: the worst answer time of 50 other calls of the page meanwhile;
//   reverse  nine plays of one local 20-minute file, reversed (each waits for the whole
//            decode), then a local 1 s WAV: the time to its first sounding frame.
//
//   stalled_share_bench [opens|reads|calls|reverse ...]   (default: all)
//
// The files are made in a fresh folder on the disk of the working directory.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/audio_engine.hpp"
#include "audio/fake_output_device.hpp"
#include "db/library_db.hpp"
#include "support/dispatcher_call.hpp"
#include "support/page_commands.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/stalling_share.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace vesk;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The engine on the fake device; statuses go nowhere.
struct Engine {
    std::shared_ptr<audio::FakeOutputDevice> fake = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{
            {"a", {48000, 2, audio::SampleFormat::F32}, {}, ""}},
        "a");
    audio::AudioEngineHandle handle = *audio::start_audio_engine(
        std::nullopt, 0.8f, [](std::string_view) {}, nullptr,
        audio::EngineEnvironment{fake, nullptr});

    void play(const fs::path& file, bool reverse = false) {
        audio::Play p;
        p.path = file;
        p.id = 1;
        p.params.reverse = reverse;
        audio::send_engine_command(handle, std::move(p));
    }
    // Milliseconds from a play of `file` to its first sounding frame (at most 30 s).
    double time_to_sound(const fs::path& file) {
        const auto t0 = Clock::now();
        play(file);
        while (ms_since(t0) < 30000) {
            for (float v : fake->pull(64))
                if (v != 0.0f)
                    return ms_since(t0);
        }
        return ms_since(t0);
    }
};

std::size_t threads_named(const std::vector<std::string>& prefixes) {
    std::size_t n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        for (const auto& p : prefixes)
            n += name.rfind(p, 0) == 0;
    }
    return n;
}

double rss_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::unique_ptr<test::StallingShare> share_of(const test::TempDir& dir) {
    auto share = test::StallingShare::start(dir / "share", dir / "mnt");
    if (!share) {
        std::fprintf(stderr, "FUSE is not available here (/dev/fuse, python3-fusepy)\n");
        std::exit(1);
    }
    return share;
}

// Names of one recording, hard-linked, so that each play is of another file.
void link_copies(const fs::path& file, const fs::path& folder, int n) {
    fs::create_directories(folder);
    for (int i = 0; i < n; ++i)
        fs::create_hard_link(file, folder / ("take" + std::to_string(i) + ".wav"));
}

void opens(const test::TempDir& dir) {
    test::write_wav(dir / "one.wav", test::tone(440, 20, 0.5, 48000));
    link_copies(dir / "one.wav", dir / "share" / "kicks", 50);
    test::write_wav(dir / "local.wav", test::tone(440, 1, 0.5, 48000));
    auto share = share_of(dir);
    Engine engine;
    share->hold_opens();
    for (int i = 0; i < 50; ++i) {
        engine.play(*share / "kicks" / ("take" + std::to_string(i) + ".wav"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double ms = engine.time_to_sound(dir / "local.wav");
    std::printf(
        "opens: after 50 plays whose open hangs, a local 1 s WAV sounds in %.1f ms; "
        "%zu load threads wait\n",
        ms, threads_named({"vesk-load"}));
    share->answer();
}

void reads(const test::TempDir& dir) {
    test::write_wav(dir / "long.wav", test::noise(20, 0.5, 48000, 2), test::WavFormat::Pcm16);
    link_copies(dir / "long.wav", dir / "share" / "loops", 300);
    auto share = share_of(dir);
    Engine engine;
    const double before = rss_mb();
    share->hold_reads_after(44 + 6 * 48000 * 4);
    std::size_t most = 0;
    for (int i = 0; i < 300; ++i) {
        engine.play(*share / "loops" / ("take" + std::to_string(i) + ".wav"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        most = std::max(most, threads_named({"vesk-load", "vesk-decode"}));
    }
    const double held = rss_mb();
    share->answer();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::printf(
        "reads: 300 plays whose reads hang 6 s in: at most %zu load and decode threads "
        "(%zu 10 s after the share answers); resident %.0f MB before, %.0f MB at the "
        "end, %.0f MB 10 s after the share answers\n",
        most, threads_named({"vesk-load", "vesk-decode"}), before, held, rss_mb());
}

void calls(const test::TempDir& dir) {
    test::write_wav(dir / "one.wav", test::tone(440, 2, 0.5, 48000));
    link_copies(dir / "one.wav", dir / "share" / "hits", 70);
    auto share = share_of(dir);
    auto db = db::open_library_db(dir / "library.db");
    if (!db) {
        std::fprintf(stderr, "library: %s\n", db.error().message.c_str());
        std::exit(1);
    }
    std::string sql = "INSERT INTO sources (id, path, name, added_at) VALUES (1, '"
                      + share->mount().string() + "', 'Share', 1);";
    for (int i = 0; i < 70; ++i) {
        const std::string path = (*share / "hits" / ("take" + std::to_string(i) + ".wav")).string();
        sql +=
            "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at)"
            " VALUES ("
            + std::to_string(i + 1) + ", 1, '" + path + "', 'hits', 'take" + std::to_string(i)
            + "', 'wav', 1, 1, 1);";
    }
    if (auto r = (*db)->writer.lock()->execute_batch(sql); !r) {
        std::fprintf(stderr, "rows: %s\n", r.error().message.c_str());
        std::exit(1);
    }
    bench::PageCommands page(*db, dir.path());
    share->hold_opens();
    share->hold_stats();
    std::vector<std::future<void>> hung;
    for (int i = 1; i <= 70; ++i)
        hung.push_back(std::async(std::launch::async, [&page, i] {
            auto args = json::parse_text(R"({"id": )" + std::to_string(i)
                                         + R"(, "start": 0, "end": 1, "buckets": 64})");
            std::promise<void> done;
            auto answered = done.get_future();
            shell::Call c;
            c.command = "waveform_detail";
            c.args = std::make_shared<const json::Value>(std::move(*args));
            c.reply =
                shell::Reply([&done](bool, std::string) { done.set_value(); }, "waveform_detail");
            page.dispatcher.dispatch(std::move(c));
            answered.wait();
        }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double worst = 0;
    for (int i = 0; i < 50; ++i) {
        const auto t0 = Clock::now();
        (void)bench::call(page.dispatcher, i % 2 ? "library_stats" : "get_samples",
                          i % 2 ? "{}" : R"({"ids": [1, 2, 3]})");
        worst = std::max(worst, ms_since(t0));
    }
    std::printf(
        "calls: with 70 waveform_detail calls hung on the share, 50 other calls (get_samples, "
        "library_stats) answer "
        "in at most %.1f ms\n",
        worst);
    share->answer();
    for (auto& h : hung)
        h.wait();
}

void reverse(const test::TempDir& dir) {
    test::write_wav(dir / "long.wav", test::noise(1200, 0.5, 48000, 2), test::WavFormat::Pcm16);
    test::write_wav(dir / "local.wav", test::tone(440, 1, 0.5, 48000));
    Engine engine;
    for (int i = 0; i < 9; ++i) {
        engine.play(dir / "long.wav", true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf(
        "reverse: after nine reversed plays of a 20-minute file, a 1 s WAV sounds in "
        "%.1f ms\n",
        engine.time_to_sound(dir / "local.wav"));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> runs;
    for (int i = 1; i < argc; ++i)
        runs.emplace_back(argv[i]);
    if (runs.empty())
        runs = {"opens", "reads", "calls", "reverse"};
    for (const auto& r : runs) {
        test::TempDir dir;
        if (r == "opens")
            opens(dir);
        else if (r == "reads")
            reads(dir);
        else if (r == "calls")
            calls(dir);
        else if (r == "reverse")
            reverse(dir);
        else {
            std::fprintf(stderr, "unknown run %s\n", r.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
}
