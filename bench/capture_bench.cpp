// Take capture costs: the take logic on one silent 10 ms stereo buffer at 48 kHz (in
// percent of one core at real time), the CPU of an armed, silent capture of the system
// output on a private PulseAudio server (the whole process: sound-server client thread
// and controller), and the time from the end of a 30 s take (the silence wait over) to
// "take-landed".

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.hpp"
#include "capture/capture_slot.hpp"
#include "capture/take_session.hpp"
#include "db/library_db.hpp"
#include "db/sources.hpp"
#include "indexer/indexer_shared.hpp"
#include "platform/pulse/pulse_capture_device.hpp"
#include "test_support/temp_dir.hpp"

// Measures what audio capture costs, in three benchmarks that share one kind of scratch library.
// Library supplies a temporary database, a takes folder and a context whose callback stamps the
// moment a take lands. Two benchmarks push buffers straight into a TakeSession on the calling
// thread, under a fake clock they leave untouched. The third arms a CaptureSlot against a sound
// server started by PulseServer and sets process CPU time against wall time; server and library
// must outlive that capture.
extern char** environ;

namespace {

using namespace vesk;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 480;  // 10 ms

// tmp comes first, so it exists before the database opened inside it and is removed after the
// other members. The callback from context() keeps a raw pointer to this object, so a Library has
// to outlive any session or slot using it.
struct Library {
    test::TempDir tmp;
    std::shared_ptr<db::Db> db = *db::open_library_db(tmp / "library.db");
    std::shared_ptr<indexer::IndexerShared> indexer = std::make_shared<indexer::IndexerShared>();
    base::Receiver<std::int64_t> jobs;
    std::int64_t source_id = 0;
    std::mutex mu;
    bool landed = false;
    std::chrono::steady_clock::time_point landed_at;

    Library() {
        auto [tx, rx] = base::make_channel<std::int64_t>();
        indexer->job_tx = std::move(tx);
        jobs = std::move(rx);
        indexer->db = db;
        fs::create_directories(tmp / "Takes" / ".incoming");
        source_id = *db::ensure_takes_source(*db, (tmp / "Takes").string());
    }
    capture::TakeContext context() {
        capture::TakeContext c;
        c.takes_dir = tmp / "Takes";
        c.db = db;
        c.indexer = indexer;
        c.emit = std::make_shared<const std::function<void(std::string_view, std::string)>>(
            [this](std::string_view name, std::string) {
                // Other events are ignored. The time is taken inside the callback, so work after
                // the event does not count.
                if (name == "take-landed") {
                    std::lock_guard lock(mu);
                    landed = true;
                    landed_at = std::chrono::steady_clock::now();
                }
            });
        c.takes_source_id = source_id;
        return c;
    }
};

void BM_SilentBufferArmed(benchmark::State& state) {
    Library lib;
    base::FakeClock clock;
    records::TakeOptions options;
    options.start_on_sound = true;
    capture::TakeSession session(lib.context(), "Desktop audio", options, true, kRate, 2, clock);
    const std::vector<float> silence(2 * kFrames, 0.0f);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        capture::process_capture_chunk(session, silence);
        // Nothing here consumes the bars, so dropping them keeps memory bounded over a long run.
        if (session.bars.size() > 1000)
            session.bars.clear();
    }
    // Example: 1000 buffers are 10 s of sound; handled in 0.05 s, they give 0.05 * 100 / (1000 *
    // 0.010) = 0.5 percent.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Each buffer is 10 ms of sound.
    state.counters["core_percent_at_real_time"] =
        seconds * 100.0 / (static_cast<double>(state.iterations()) * 0.010);
}
BENCHMARK(BM_SilentBufferArmed);

void BM_LandThirtySecondTake(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Library lib;
        base::FakeClock clock;
        records::TakeOptions options;
        options.start_on_sound = true;
        options.stop_after = 2.0f;
        capture::TakeSession session(lib.context(), "Desktop audio", options, true, kRate, 2,
                                     clock);
        std::vector<float> buffer(2 * kFrames);
        std::size_t frame = 0;
        auto feed = [&](double seconds, bool loud) {
            // 100 buffers make a second, and the cast drops fractions: 0.5 gives 50 buffers, 30.0
            // gives 3000, 1.99 gives 199 and 0.01 gives 1. The last two add up to 200, the 2.0 s
            // of stop_after.
            for (std::size_t n = 0; n < static_cast<std::size_t>(seconds * 100); ++n) {
                for (std::size_t i = 0; i < kFrames; ++i, ++frame) {
                    // 0.0576 radians per frame at 48000 frames a second is a tone of about 440 Hz
                    // at half scale. frame runs on across buffers and calls, so the phase does not
                    // jump between buffers.
                    const float x = loud ? 0.5f * std::sin(0.0576f * static_cast<float>(frame)) : 0;
                    buffer[2 * i] = buffer[2 * i + 1] = x;
                }
                capture::process_capture_chunk(session, buffer);
            }
        };
        feed(0.5, false);
        feed(30.0, true);
        feed(1.99, false);  // the silence wait, all but its last buffer
        state.ResumeTiming();
        const auto end_of_wait = std::chrono::steady_clock::now();
        feed(0.01, false);  // ends the take and lands it on this thread
        std::lock_guard lock(lib.mu);
        if (!lib.landed)
            state.SkipWithError("the take did not land");
        // The benchmark's own time also covers destroying the session and library; this figure
        // stops at the event. Each round overwrites it, so the last one is reported.
        state.counters["ms_to_take_landed"] =
            std::chrono::duration<double, std::milli>(lib.landed_at - end_of_wait).count();
    }
}
// The count is fixed because each iteration also feeds over 30 s of audio untimed, which a count
// chosen from the timed part would ignore.
BENCHMARK(BM_LandThirtySecondTake)->Iterations(3)->Unit(benchmark::kMillisecond);

// A private sound server with a null sink, stopped by its pid.
struct PulseServer {
    test::TempDir dir;
    pid_t pid = -1;
    PulseServer() {
        const fs::path run = dir.path() / "run";
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        // env and argv hold bare pointers into env_text and args, so those strings must stay
        // unmoved until the spawn call returns.
        std::vector<std::string> env_text = {"XDG_RUNTIME_DIR=" + run.string(),
                                             "HOME=" + dir.path().string()};
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        for (auto& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        // Staying in the foreground makes the spawned pid the server's own, which the destructor
        // relies on. -n skips the default startup script, so only these two modules are requested,
        // and -1 turns off the exit when idle.
        std::vector<std::string> args = {"pulseaudio",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "-n",
                                         "--load=module-native-protocol-unix auth-anonymous=1",
                                         "--load=module-null-sink sink_name=vesk_null rate=48000"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "pulseaudio", &actions, nullptr, argv.data(), env.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The PulseAudio client library in this process reads PULSE_SERVER to find its server, so
        // this must be set before the capture device connects.
        setenv("PULSE_SERVER", ("unix:" + (run / "pulse" / "native").string()).c_str(), 1);
        std::this_thread::sleep_for(4s);  // up, and past its slow first seconds
    }
    ~PulseServer() {
        // Without this guard, kill with -1 would signal every process this user may signal.
        // Waiting reaps the child and lets it exit before dir, destroyed after this body, is
        // removed.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// CPU seconds of each thread of this process, by name.
std::map<std::string, double> thread_cpu() {
    std::map<std::string, double> out;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Time on a CPU in nanoseconds.
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        schedstat >> ns;
        // The thread id in the key keeps threads with equal names apart.
        out[name + " " + task.path().filename().string()] = ns / 1e9;
    }
    return out;
}

double cpu_seconds() {
    rusage usage{};
    // RUSAGE_SELF sums user and system time over all threads of this process and leaves out the
    // sound server, which is a child process.
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_ArmedSilentSystemCapture(benchmark::State& state) {
    PulseServer server;
    if (server.pid <= 0) {
        state.SkipWithError("pulseaudio could not start");
        return;
    }
    Library lib;
    capture::CaptureSlot slot;
    capture::CaptureEnvironment environment{
        platform::pulse::make_pulse_capture_device(), nullptr, capture::default_take_lander(), {}};
    records::TakeOptions options;
    options.start_on_sound = true;
    // A result that tests true means arming failed.
    if (capture::arm_capture(slot, records::SourceSpec{}, options, lib.context(), environment)) {
        state.SkipWithError("could not arm");
        return;
    }
    std::this_thread::sleep_for(2s);
    for (auto _ : state) {
        const double cpu = cpu_seconds();
        const auto before = thread_cpu();
        const auto wall = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        if (std::getenv("VESK_BENCH_THREADS"))
            for (const auto& [name, seconds] : thread_cpu())
                std::fprintf(stderr, "%s %.3f\n", name.c_str(),
                             seconds - (before.count(name) ? before.at(name) : 0.0));
        // Dividing by measured wall time allows for a sleep that overruns: 0.05 CPU seconds over
        // 10 s give 0.5 percent.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        state.counters["core_percent"] = (cpu_seconds() - cpu) * 100.0 / seconds;
    }
    capture::stop_capture(slot);
}
BENCHMARK(BM_ArmedSilentSystemCapture)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
