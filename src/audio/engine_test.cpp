// The engine end to end on the fake device: every frame pulled by hand.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>

#include "audio/audio_engine.hpp"
#include "audio/fake_output_device.hpp"
#include "dsp/processed_region.hpp"
#include "midi_out/fake_out_ports.hpp"
#include "midi_out/midi_output_setting.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/engine_harness.hpp"
#include "test_support/stalling_share.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/tools.hpp"

namespace vesk::audio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr unsigned kRate = 48000;

// Frame i of the test file holds (i, -i) x 1e-5, so positions can be read back.
float value_of(std::size_t frame) {
    return static_cast<float>(frame) * 1e-5f;
}

std::filesystem::path write_index_file(const test::TempDir& dir, const std::string& name,
                                       std::size_t frames) {
    test::Audio a;
    a.channels = 2;
    a.sample_rate = kRate;
    for (std::size_t i = 0; i < frames; ++i) {
        a.samples.push_back(value_of(i));
        a.samples.push_back(-value_of(i));
    }
    const auto path = dir / name;
    test::write_wav(path, a, test::WavFormat::Float32);
    return path;
}

using testing::EngineHarness;
using testing::EngineHarnessOptions;

// The engine on the fake device ("a" the default, "b" at 44.1 kHz) and the fake clock.
EngineHarnessOptions timed(
    std::vector<FakeOutputDevice::Device> devices = EngineHarnessOptions{}.devices,
    std::optional<std::string> device = std::nullopt,
    decltype(EngineEnvironment::start_midi_out) start_midi = {}) {
    EngineHarnessOptions o;
    o.devices = std::move(devices);
    o.device = std::move(device);
    o.start_midi = std::move(start_midi);
    o.fake_clock = true;
    return o;
}

TEST(Engine, PlayFromStartAndSeekExactFrames) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", 96000);
    EngineHarness h(timed());
    EXPECT_FALSE(h.fake->stream_running());  // the device opens on the first Play
    h.send(h.play(file, 7, 0.5));
    auto s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_EQ(s["id"], 7);
    EXPECT_DOUBLE_EQ(s["timeline"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(s["length"].get<double>(), 2.0);
    EXPECT_EQ(s["message"], nullptr);

    auto out = h.fake->pull(200);
    ASSERT_EQ(out.size(), 400u);
    EXPECT_FLOAT_EQ(out[0], value_of(24000) / 96);  // the voice rises from silence
    EXPECT_LT(out[2 * 50], value_of(24050));        // ... over 96 frames (2 ms)
    EXPECT_EQ(out[2 * 96], value_of(24096));        // full gain from frame 96
    EXPECT_EQ(out[2 * 199 + 1], -value_of(24199));

    h.send(Seek{1.0});
    s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_DOUBLE_EQ(s["timeline"].get<double>(), 1.0);
    out = h.fake->pull(600);
    // The old voice has faded out (8 ms = 384 frames); the new one plays from 1.0 s.
    EXPECT_EQ(out[2 * 500], value_of(48000 + 500));

    // A seek beyond the end starts at the last frame; before 0 at the first.
    h.send(Seek{10.0});
    EXPECT_DOUBLE_EQ(h.playback->next()["timeline"].get<double>(), 95999.0 / kRate);
    h.send(Seek{-3.0});
    EXPECT_DOUBLE_EQ(h.playback->next()["timeline"].get<double>(), 0.0);
}

// A long file plays from its first decoded buffer on. Every frame it sounds is the file's
// own, in order: ahead of the decoded part the voice is silent and does not move, so the
// position in the status counts exactly the frames that sounded.
constexpr std::size_t kLongFrames = 10 * kRate;

// Frame i of the long file holds (v, -v) with v = (i mod 90000 + 1) x 1e-5: never 0,
// below full scale.
float long_value(std::size_t i) {
    return static_cast<float>(i % 90000 + 1) * 1e-5f;
}

std::filesystem::path write_long_file(const test::TempDir& dir) {
    test::Audio a;
    a.channels = 2;
    a.sample_rate = kRate;
    for (std::size_t i = 0; i < kLongFrames; ++i) {
        a.samples.push_back(long_value(i));
        a.samples.push_back(-long_value(i));
    }
    const auto file = dir / "long.wav";
    test::write_wav(file, a, test::WavFormat::Float32);
    return file;
}

// Pulls until `frames` frames have sounded, leaving out silent ones (the bound only
// ends a broken run).
template <class H>
std::vector<float> pull_heard(H& h, std::size_t frames) {
    std::vector<float> heard;
    for (int i = 0; i < 20000 && heard.size() < 2 * frames; ++i) {
        const auto out = h.fake->pull(480);
        bool waited = false;
        for (std::size_t f = 0; f < 480; ++f) {
            if (out[2 * f] != 0.0f || out[2 * f + 1] != 0.0f) {
                heard.push_back(out[2 * f]);
                heard.push_back(out[2 * f + 1]);
            } else {
                waited = true;
            }
        }
        if (waited)  // the decode is behind: give it time
            std::this_thread::sleep_for(1ms);
    }
    return heard;
}

TEST(Engine, LongFilePlaysWhileItDecodes) {
    test::TempDir dir;
    constexpr std::size_t kFrames = kLongFrames;
    auto value = long_value;
    const auto file = write_long_file(dir);

    struct Case {
        const char* name;
        std::optional<double> start;  // of the Play
        std::optional<double> seek;   // while paused, right after the Play
        bool reverse;                 // waits for the whole file
        double repitch;               // the rate, as a varispeed read (1: a direct one)
        std::size_t first;            // the first frame heard
    } cases[] = {
        {"from 8 s", 8.0, std::nullopt, false, 1, 8 * kRate},
        {"seek to 9 s", std::nullopt, 9.0, false, 1, 9 * kRate},
        {"reversed", std::nullopt, std::nullopt, true, 1, kFrames - 1},
        // At twice the speed every heard frame is a whole frame of the file.
        {"repitched from 4 s", 4.0, std::nullopt, false, 2, 4 * kRate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h(timed());  // a new engine: nothing cached
        records::ProcessParams p;
        p.reverse = c.reverse;
        p.mode = records::Mode::kRepitch;
        p.rate = c.repitch;
        h.send(h.play(file, 1, c.start, p));
        auto s = h.playback->next();
        EXPECT_DOUBLE_EQ(s["length"].get<double>(), 10.0);
        if (c.seek) {
            h.send(Pause{});
            h.playback->next();
            h.send(Seek{*c.seek});
            EXPECT_DOUBLE_EQ(h.playback->next()["timeline"].get<double>(), *c.seek);
            h.send(Resume{});
            h.playback->next();
        }
        const auto heard = pull_heard(h, 4000);
        ASSERT_GE(heard.size(), 2u * 4000);
        const std::size_t n = heard.size() / 2;
        // After the 2 ms rise (96 frames) every frame is exact.
        for (std::size_t k = 96; k < n; ++k) {
            const auto step = static_cast<std::size_t>(c.repitch) * k;
            const std::size_t frame = c.reverse ? c.first - k : c.first + step;
            ASSERT_EQ(heard[2 * k], value(frame)) << k;
            ASSERT_EQ(heard[2 * k + 1], -value(frame)) << k;
        }
        h.send(Pause{});
        s = h.playback->next();
        // In frames of the region, which a reversed one counts from the file's end.
        const double expected =
            static_cast<double>(c.reverse ? n : c.first + static_cast<std::size_t>(c.repitch) * n)
            / kRate;
        EXPECT_DOUBLE_EQ(s["timeline"].get<double>(), expected);
    }
}

// Gain, fades and a region play from the first decoded buffer too, frame by frame as
// the whole-file processing gives them: a region looping over its blended edge, a fade
// heard from inside it, and a seek ahead of the decoded part into a region.
TEST(Engine, ShapedLongFilePlaysWhileItDecodes) {
    test::TempDir dir;
    const auto file = write_long_file(dir);
    std::vector<float> whole(2 * kLongFrames);
    for (std::size_t i = 0; i < kLongFrames; ++i) {
        whole[2 * i] = long_value(i);
        whole[2 * i + 1] = -long_value(i);
    }
    struct Case {
        const char* name;
        std::optional<double> start, region_start, region_end, seek;
        double gain_db, fade_in, fade_out;
        bool looping;
        double repitch;  // the rate, as a varispeed read (1: a direct one)
    } cases[] = {
        {"gain from 7 s", 7.0, {}, {}, {}, -6, 0, 0, false, 1},
        {"looped region with its tail blended", {}, 8.0, 8.05, {}, 3, 0, 0, true, 1},
        {"inside a fade-in and fade-out", 4.1, 4.0, 4.2, {}, 0, 0.15, 0.15, false, 1},
        {"seek into a region", {}, 2.0, 9.9, 9.0, -3, 0.5, 0.5, false, 1},
        {"repitched region", 5.0, 4.5, 9.0, {}, -2, 0, 1.0, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records::ProcessParams p;
        p.region_start = c.region_start;
        p.region_end = c.region_end;
        p.gain_db = c.gain_db;
        p.fade_in = c.fade_in;
        p.fade_out = c.fade_out;
        p.mode = records::Mode::kRepitch;
        p.rate = c.repitch;
        const auto region = dsp::apply_fades_and_gain(whole, kRate, p);
        EngineHarness h(timed());  // a new engine: nothing cached
        h.send(h.play(file, 1, c.start, p, c.looping));
        const auto first = h.playback->next();
        ASSERT_EQ(first["state"], "playing");
        double from = c.start.value_or(c.region_start.value_or(0));
        if (c.seek) {
            h.send(Pause{});
            h.playback->next();
            h.send(Seek{*c.seek});
            // The status counts from the region's start.
            EXPECT_DOUBLE_EQ(h.playback->next()["timeline"].get<double>(),
                             *c.seek - c.region_start.value_or(0));
            h.send(Resume{});
            h.playback->next();
            from = *c.seek;
        }
        const auto heard = pull_heard(h, 3000);
        ASSERT_GE(heard.size(), 2u * 3000);
        const std::size_t at = static_cast<std::size_t>(from * kRate) - region.start_frame;
        // After the 2 ms rise (96 frames) every frame is exact.
        for (std::size_t k = 96; k < heard.size() / 2; ++k) {
            const std::size_t f = (at + static_cast<std::size_t>(c.repitch) * k) % region.frames;
            ASSERT_EQ(heard[2 * k], region.samples[2 * f]) << k;
            ASSERT_EQ(heard[2 * k + 1], region.samples[2 * f + 1]) << k;
        }
    }
}

// A play that fails leaves the long file playing to its very end, decode and all.
TEST(Engine, FailedPlayLeavesTheLongFileDecoding) {
    test::TempDir dir;
    const auto file = write_long_file(dir);
    EngineHarness h(timed());
    h.send(h.play(file, 1));
    EXPECT_EQ(h.playback->next()["state"], "playing");
    h.send(h.play(dir / "missing.wav", 2));
    EXPECT_EQ(h.playback->next()["state"], "error");
    auto pending = [&] {
        return h.playback->waiting();
    };
    // Pulls until the next status (the bound only ends a broken run).
    std::size_t heard = 0;
    for (int i = 0; i < 20000 && !pending(); ++i) {
        const auto out = h.fake->pull(4800);
        std::size_t sounding = 0;
        for (std::size_t f = 0; f < 4800; ++f)
            sounding += out[2 * f] != 0.0f ? 1 : 0;
        heard += sounding;
        if (sounding < 4800)  // the decode is behind, or the end has come
            std::this_thread::sleep_for(1ms);
    }
    const auto s = h.playback->next();
    EXPECT_EQ(s["state"], "ended");
    EXPECT_EQ(s["id"], 1);
    EXPECT_EQ(heard, kLongFrames);
}

// A file that needs more memory than the process may take ends its play with an error,
// as an unreadable one does, and the engine plays on: a long FLAC (decoded behind
// playback into a buffer for its whole length) and a raw AAC stream without a declared
// length (decoded whole first). In a child process whose address space is limited.
TEST(EngineDeathTest, PlayWithoutMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limited address space";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // All in the child, whose exit would leave a folder of the parent's behind.
    const auto run = [] {
        test::TempDir dir;
        const auto flac = dir / "long.flac", aac = dir / "long.aac";
        for (const auto& out : {flac, aac})
            if (test::run_program("ffmpeg",
                                  {"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "anullsrc=r=48000:cl=stereo", "-t", "300", out.string()})
                    .exit_code
                != 0)
                return false;
        const auto small = write_index_file(dir, "small.wav", 4800);
        EngineHarness h(timed());
        bool ok = true;
        std::int64_t id = 1;
        h.send(h.play(small, id));
        ok = ok && h.playback->next()["state"] == "playing";
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        const rlimit open_limit = limit;
        limit.rlim_cur = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + (48 << 20);
        setrlimit(RLIMIT_AS, &limit);
        for (const auto& file : {flac, aac}) {
            h.send(h.play(file, ++id));
            // The play decodes until the memory runs out, which on a busy machine takes far
            // longer than an ordinary answer: the wait only guards against a play that never
            // answers.
            const auto s = h.playback->next(60s);
            ok = ok && s.is_object() && s.value("state", "") == "error"
                 && s.value("id", std::int64_t{0}) == id
                 && s.value("message", "").rfind("Can't play this file: ", 0) == 0;
        }
        setrlimit(RLIMIT_AS, &open_limit);
        h.send(h.play(small, ++id));
        const auto s = h.playback->next();
        return ok && s["state"] == "playing" && s["id"] == id;
    };
    EXPECT_EXIT(std::exit(run() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// A file whose open does not return holds nothing: a stop and the next play are
// answered at once, the transport meanwhile is kept for the held play's start, and a
// load that a later play or stop superseded plays nothing when its file opens at last.
TEST(Engine, AFileWhoseOpenDoesNotReturnHoldsNothing) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", 96000);
    const auto slow = write_index_file(dir, "slow.wav", 96000);
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        int held = 0;
    };
    auto gate = std::make_shared<Gate>();
    EngineHarnessOptions o = timed();
    o.adjust = [gate](EngineEnvironment& e) {
        e.before_load = [gate](const std::filesystem::path& path) {
            if (path.filename() != "slow.wav")
                return;
            std::unique_lock lock(gate->mu);
            ++gate->held;
            gate->cv.notify_all();
            gate->cv.wait(lock, [&] { return gate->open; });
        };
    };
    const auto held = [&](int n) {
        std::unique_lock lock(gate->mu);
        return gate->cv.wait_for(lock, 10s, [&] { return gate->held >= n; });
    };
    EngineHarness h(o);
    h.send(h.play(file, 1));
    ASSERT_EQ(h.playback->next()["state"], "playing");

    h.send(h.play(slow, 2));
    ASSERT_TRUE(held(1));
    h.send(Stop{});
    EXPECT_EQ(h.playback->next()["state"], "stopped");
    h.send(h.play(file, 3, 0.5));
    auto s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_EQ(s["id"], 3);
    auto out = h.fake->pull(600);
    EXPECT_EQ(out[2 * 500], value_of(24000 + 500));

    // Held again: a pause is answered and, with a seek, kept for its start.
    h.send(h.play(slow, 4));
    ASSERT_TRUE(held(2));
    h.send(Pause{});
    EXPECT_EQ(h.playback->next()["state"], "paused");
    h.send(Seek{1.0});
    {
        std::lock_guard lock(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
    s = h.playback->next();
    EXPECT_EQ(s["state"], "paused");
    EXPECT_EQ(s["id"], 4);
    EXPECT_DOUBLE_EQ(s["timeline"].get<double>(), 1.0);
    h.send(Resume{});
    EXPECT_EQ(h.playback->next()["state"], "playing");
    out = h.fake->pull(1000);
    EXPECT_NEAR(out[2 * 900] / 1e-5, 48000 + 900, 500);
    // The superseded load of the same file said nothing and placed nothing.
    h.sync();
    for (const auto& e : h.playback->drain())
        EXPECT_NE(e["id"], 2);
    s = (h.send(Pause{}), h.playback->next());
    EXPECT_EQ(s["id"], 4);
}

// A pitched voice on a share that stalls past its first seconds: a seek into the stalled
// part is answered at once and waits, silent, for its decode, never holding the engine;
// a stop and the next plays (plain and pitched, of a local file) are answered and sound
// meanwhile, and a pitched play sought into the stall sounds once the share goes on.
TEST(Engine, APitchedVoiceOnAStalledShareHoldsNothing) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "files");
    auto share = test::StallingShare::start(dir / "files", dir / "share");
    if (!share)
        GTEST_SKIP() << "FUSE is not available here";
    share->hold_reads_after(44 + 3 * kRate * 8);  // 3 s of the file (32-bit float stereo)
    const auto local = write_index_file(dir, "idx.wav", 96000);
    {
        test::Audio a;
        a.channels = 2;
        a.sample_rate = kRate;
        for (std::size_t i = 0; i < kLongFrames; ++i) {
            a.samples.push_back(long_value(i));
            a.samples.push_back(-long_value(i));
        }
        test::write_wav(dir / "files" / "long.wav", a, test::WavFormat::Float32);
    }
    const auto slow = *share / "long.wav";
    records::ProcessParams pitched;
    pitched.semitones = 2;
    EngineHarness h(timed());

    h.send(h.play(slow, 1, 0.0, pitched));
    ASSERT_EQ(h.playback->next()["state"], "playing");
    h.pull_sounding(4800);
    h.send(Seek{6.0});
    auto s = h.playback->next();
    ASSERT_EQ(s["state"], "playing") << "the seek held the engine";
    EXPECT_DOUBLE_EQ(s["timeline"].get<double>(), 6.0);
    h.send(Seek{7.0});
    ASSERT_EQ(h.playback->next()["state"], "playing");
    // The old voice sounds on for a moment (150 ms, told by the block) and fades out; the
    // new one waits for its frames. (A block the engine's lock left silent puts it off.)
    // Blocks are pulled at the device's pace: the stretch thread renders the old voice
    // ahead in real time, and a device pulled faster leaves it short of frames, to sound
    // them later.
    const auto silent_after = [&](int skipped, int checked) {
        const auto paced_pull = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(480 * 1000 / kRate));
            return h.fake->pull(480);
        };
        for (int i = 0; i < skipped; ++i)
            paced_pull();
        for (int i = 0; i < checked; ++i)
            for (float v : paced_pull())
                if (v != 0.0f)
                    return false;
        return true;
    };
    EXPECT_TRUE(silent_after(20, 10));
    std::vector<float> out;

    h.send(Stop{});
    ASSERT_EQ(h.playback->next()["state"], "stopped");
    h.send(h.play(local, 2, 0.5));
    s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_EQ(s["id"], 2);
    out = h.pull_sounding(600);
    EXPECT_EQ(out[2 * 500], value_of(24000 + 500));
    h.send(h.play(local, 3, 0.5, pitched));
    s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_EQ(s["id"], 3);
    h.pull_sounding(4800);

    // Sought into the stall, it sounds once the share goes on.
    h.send(h.play(slow, 4, 0.0, pitched));
    ASSERT_EQ(h.playback->next()["state"], "playing");
    h.send(Seek{8.0});
    ASSERT_EQ(h.playback->next()["state"], "playing");
    // A pause meanwhile silences the voice before at once too.
    h.send(Pause{});
    ASSERT_EQ(h.playback->next()["state"], "paused");
    EXPECT_TRUE(silent_after(3, 6));
    h.send(Resume{});
    ASSERT_EQ(h.playback->next()["state"], "playing");
    share->answer();
    h.pull_sounding(4800);
    h.send(Pause{});
    s = h.playback->next();
    EXPECT_EQ(s["id"], 4);
    EXPECT_GT(s["timeline"].get<double>(), 8.0);
}

// Memory that runs out on the stretch thread, as it makes the feed of a change or primes
// that of a seek, ends that play with the engine's sentence; the program and the engine
// go on, and the next play sounds.
TEST(Engine, AFailedAllocationOnTheStretchThreadEndsOnlyItsPlay) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", 96000);
    auto fail = std::make_shared<std::atomic<bool>>(false);
    EngineHarnessOptions o = timed();
    o.adjust = [fail](EngineEnvironment& e) {
        e.before_stretch = [fail] {
            if (fail->load())
                throw std::bad_alloc();
        };
    };
    EngineHarness h(o);
    records::ProcessParams p;
    p.rate = 1.5;
    records::ProcessParams changed = p;
    changed.rate = 1.25;
    const std::vector<std::pair<const char*, EngineCommand>> cases = {
        {"a change", SetParams{changed}},
        {"a seek", Seek{1.0}},
    };
    std::int64_t id = 0;
    for (const auto& [name, command] : cases) {
        SCOPED_TRACE(name);
        fail->store(false);
        h.send(h.play(file, ++id, 0.0, p));
        ASSERT_EQ(h.playback->next()["state"], "playing");
        h.pull_sounding(4800);
        fail->store(true);
        h.send(command);
        ASSERT_EQ(h.playback->next()["state"], "playing");
        const auto s = h.playback->next();
        EXPECT_EQ(s["state"], "error");
        EXPECT_EQ(s["id"], id);
        EXPECT_EQ(s["message"], "Can't play this file: not enough memory");
        // Its voice fades out.
        h.fake->pull(4800);
        const auto out = h.fake->pull(4800);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    }
    fail->store(false);
    h.send(h.play(file, ++id, 0.0, p));
    ASSERT_EQ(h.playback->next()["state"], "playing");
    h.pull_sounding(4800);
}

TEST(Engine, ReversedLoopingRegion) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", 48000);
    EngineHarness h(timed());
    records::ProcessParams p;
    p.region_start = 0.25;
    p.region_end = 0.5;
    p.reverse = true;
    p.crossfade = 0;
    h.send(h.play(file, 1, std::nullopt, p, true));
    auto s = h.playback->next();
    EXPECT_EQ(s["reverse"], true);
    EXPECT_EQ(s["looping"], true);
    EXPECT_DOUBLE_EQ(s["regionStart"].get<double>(), 0.25);
    EXPECT_DOUBLE_EQ(s["regionEnd"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(s["length"].get<double>(), 0.25);
    EXPECT_DOUBLE_EQ(s["timeline"].get<double>(), 0.0);
    // Region frame 0 of a reversed region is the source's end side.
    const auto out = h.fake->pull(12000 + 200);
    EXPECT_EQ(out[2 * 100], value_of(23999 - 100));
    EXPECT_EQ(out[2 * 11999], value_of(12000));
    EXPECT_EQ(out[2 * (12000 + 150)], value_of(23999 - 150));  // wrapped
    EXPECT_TRUE(h.playback->quiet());                          // no "ended" while looping
}

TEST(Engine, EndedOnceStoppedNever) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "short.wav", 4800);
    EngineHarness h(timed());
    h.send(h.play(file, 42));
    EXPECT_EQ(h.playback->next()["state"], "playing");
    h.fake->pull(6000);
    auto s = h.playback->next();
    EXPECT_EQ(s["state"], "ended");
    EXPECT_EQ(s["id"], 42);
    EXPECT_EQ(s["length"], 0.0);
    h.fake->pull(6000);
    EXPECT_TRUE(h.playback->quiet());

    // Stopped (released) voices never report an end.
    h.send(h.play(file, 43));
    EXPECT_EQ(h.playback->next()["state"], "playing");
    h.send(Stop{});
    s = h.playback->next();
    EXPECT_EQ(s["state"], "stopped");
    EXPECT_EQ(s["id"], nullptr);
    h.fake->pull(6000);
    EXPECT_TRUE(h.playback->quiet());
    // Stop then SetParams: nothing happens and no status is sent.
    records::ProcessParams p;
    p.gain_db = 3;
    h.send(SetParams{p});
    EXPECT_TRUE(h.playback->quiet());
    // Pause with nothing playing still reports, with the empty values.
    h.send(Pause{});
    s = h.playback->next();
    EXPECT_EQ(s["state"], "paused");
    EXPECT_EQ(s["id"], nullptr);
}

// The device keeps half a second queued, so the mixer is past the end of a 1 s file by
// the time the last half of it is heard: a loop switched on there still wraps, and a
// loop switched off there still ends the play at the end heard (the wrap the mixer made
// is undone), with "ended" once it is heard. Direct and stretched, at several leads.
TEST(Engine, LoopSwitchedNearTheHeardEndWrapsOrEnds) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", kRate);
    constexpr std::size_t kBlock = 480;
    constexpr std::size_t kQueue = kRate / 2;
    struct Case {
        double rate;  // stretched when not 1
        double lead;  // seconds of the play left to hear at the switch
        bool loop;    // switched to
    };
    std::vector<Case> cases;
    for (const double rate : {1.0, 1.2})
        for (const double lead : {0.1, 0.25, 0.45})
            for (const bool loop : {false, true})
                cases.push_back({rate, lead, loop});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rate " << c.rate << ", " << c.lead
                                          << " s before the end, loop " << c.loop);
        EngineHarness h;
        h.fake->set_queue_frames(kQueue);
        records::ProcessParams p;
        p.rate = c.rate;
        h.send(h.play(file, 7, 0.0, p, !c.loop));
        ASSERT_EQ(h.playback->next()["state"], "playing");
        const auto replaced = [&](std::size_t n) {
            return h.eventually([&] { return h.fake->queue_replacements() >= n; });
        };
        ASSERT_TRUE(replaced(1));
        const double per_block = static_cast<double>(kBlock) * c.rate;
        const auto blocks = static_cast<std::size_t>((kRate - c.lead * kRate * c.rate) / per_block);
        std::vector<float> out;
        for (std::size_t i = 0; i < blocks; ++i) {
            const auto b = h.fake->pull(kBlock);
            out.insert(out.end(), b.begin(), b.end());
        }
        // The queue reaches past the end: the mixer has wrapped or ended there.
        const double left = (kRate - static_cast<double>(blocks) * per_block) / c.rate;
        ASSERT_LT(left, static_cast<double>(kQueue));
        EXPECT_TRUE(h.playback->quiet());
        h.send(SetLoop{c.loop});
        ASSERT_EQ(h.playback->next()["looping"], c.loop);
        ASSERT_TRUE(replaced(2));
        const auto to_end = static_cast<std::size_t>(left);
        out.clear();
        while (out.size() / 2 < to_end + 2 * 4800) {
            const auto b = h.fake->pull(kBlock);
            out.insert(out.end(), b.begin(), b.end());
        }
        // Until the end the file goes on; from 100 ms after it, its start again or nothing.
        float after = 0;
        for (std::size_t f = 0; f + 200 < to_end; f += 100)
            EXPECT_GT(std::abs(out[2 * f]), 0.0f) << "frame " << f << " before the end";
        for (std::size_t f = to_end + 4800; f < to_end + 9600; ++f)
            after = std::max(after, std::abs(out[2 * f]));
        if (c.rate == 1.0) {
            EXPECT_FLOAT_EQ(out[2 * (to_end - 100)], value_of(kRate - 100));
        }
        if (c.loop) {
            EXPECT_GT(after, 0.0f);
            if (c.rate == 1.0) {
                EXPECT_FLOAT_EQ(out[2 * (to_end + 4800)], value_of(4800));
            }
            EXPECT_TRUE(h.playback->quiet());
        } else {
            EXPECT_EQ(after, 0.0f);
            const auto s = h.playback->next();
            EXPECT_EQ(s["state"], "ended");
            EXPECT_EQ(s["id"], 7);
        }
    }
}

TEST(Engine, PauseFreezesResumeContinues) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", 48000);
    EngineHarness h(timed());
    h.send(h.play(file, 1));
    h.playback->next();
    h.fake->pull(1000);
    h.send(Pause{});
    auto s = h.playback->next();
    EXPECT_EQ(s["state"], "paused");
    const double at = s["timeline"].get<double>();
    auto out = h.fake->pull(1000);
    EXPECT_EQ(out[2 * 999], 0.0f);  // faded out within 8 ms
    h.fake->pull(1000);
    h.send(Resume{});
    s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    // Silent after 8 ms; the position stops moving from the next device block on.
    EXPECT_DOUBLE_EQ(s["timeline"].get<double>(), at + 1000.0 / kRate);
}

TEST(Engine, BatchRunsOnlyTheLastPlayAndParams) {
    test::TempDir dir;
    const auto a = write_index_file(dir, "a.wav", 48000);
    EngineHarness h(timed());
    h.playback->hold_emits();  // the engine blocks in its next emit
    h.send(Pause{});
    std::this_thread::sleep_for(50ms);
    h.send(h.play(a, 1));
    h.send(h.play(a, 2));
    h.send(h.play(a, 3));
    records::ProcessParams p1, p2;
    p1.gain_db = 6;
    p2.gain_db = 0;
    h.playback->release();
    EXPECT_EQ(h.playback->next()["state"], "paused");
    auto s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_EQ(s["id"], 3);
    EXPECT_TRUE(h.playback->quiet());
}

TEST(Engine, ParamsRebuildAtTheSamePosition) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", 96000);
    EngineHarness h(timed());
    h.send(h.play(file, 1, 1.0));
    h.playback->next();
    records::ProcessParams p;
    p.gain_db = 20 * std::log10(2.0);  // x2
    h.send(SetParams{p});
    auto s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_NEAR(s["timeline"].get<double>(), 1.0, 1e-9);  // nothing was pulled meanwhile
    const auto out = h.fake->pull(500);
    EXPECT_NEAR(out[2 * 400], 2 * value_of(48000 + 400), 1e-6);
}

TEST(Engine, VolumeIsClampedAndNeverInfinite) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", 96000);
    EngineHarness h(timed());
    h.send(h.play(file, 1));
    h.playback->next();
    h.send(SetVolume{std::numeric_limits<float>::infinity()});  // what 1e39 becomes as a float
    h.sync_paused();
    h.send(Resume{});
    h.playback->next();
    auto out = h.fake->pull(20000);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(out[2 * 19999], 0.0f, 1e-6);  // ramped down to silence
    h.send(SetVolume{2.0f});                  // stored as 1.5
    h.sync_paused();
    h.send(Resume{});
    const auto from =
        static_cast<std::size_t>(std::lround(h.playback->next()["timeline"].get<double>() * kRate));
    out = h.fake->pull(20000);
    // The master gain approaches 1.5 (0.999 per frame), never 2.
    const float level = out[2 * 19999] / value_of(from + 19999);
    EXPECT_GT(level, 1.45f);
    EXPECT_LE(level, 1.5f);
}

TEST(Engine, IdleReleaseAfterNinetySeconds) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "short.wav", 4800);
    EngineHarness h(timed());
    h.send(h.play(file, 1));
    h.playback->next();
    h.fake->pull(6000);
    EXPECT_EQ(h.playback->next()["state"], "ended");
    h.clock().advance(90s);
    h.sync_paused();
    EXPECT_TRUE(h.fake->stream_running());  // 90 s is not more than 90 s
    h.clock().advance(1s);
    h.sync_paused();
    EXPECT_FALSE(h.fake->stream_running());
    h.send(h.play(file, 2));
    EXPECT_EQ(h.playback->next()["state"], "playing");
    EXPECT_TRUE(h.fake->stream_running());
    EXPECT_EQ(h.fake->streams_built(), 2u);
    EXPECT_EQ(h.fake->stream_device(), "a");
}

TEST(Engine, StreamErrorAndDeviceChanges) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", 48000);
    EngineHarness h(timed({{"a", {kRate, 2, SampleFormat::F32}, {}, "A"},
                           {"b", {44100, 1, SampleFormat::F32}, {}, "B"}},
                          std::string("A")));  // differs only in case: the default is used
    h.send(h.play(file, 1));
    EXPECT_EQ(h.playback->next()["state"], "playing");
    EXPECT_EQ(h.fake->stream_device(), "a");
    EXPECT_TRUE(h.fake->raise_error("device gone"));
    auto s = h.playback->next();
    EXPECT_EQ(s["state"], "stopped");
    EXPECT_EQ(s["id"], nullptr);
    EXPECT_FALSE(h.fake->stream_running());

    h.send(SetOutputDevice{std::string("b")});
    EXPECT_EQ(h.playback->next()["state"], "stopped");
    h.send(h.play(file, 2, 0.5));
    s = h.playback->next();
    EXPECT_EQ(s["state"], "playing");
    EXPECT_EQ(h.fake->stream_device(), "b");
    // Converted to 44.1 kHz: still 1 s long; a mono device gets (L + R) / 2 = 0.
    EXPECT_NEAR(s["length"].get<double>(), 1.0, 1e-9);
    const auto out = h.fake->pull(500);
    ASSERT_EQ(out.size(), 500u);
    EXPECT_NEAR(out[300], 0.0f, 1e-6);
}

TEST(Engine, FailuresAreErrorStatuses) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", 48000);
    struct Case {
        std::vector<FakeOutputDevice::Device> devices;
        std::string message;
    } cases[] = {
        {{}, "No audio output device found"},
        {{{"a", {kRate, 2, SampleFormat::F32}, std::string("busy"), ""}},
         "Audio output unavailable: busy"},
        {{{"a", {kRate, 2, SampleFormat::U32}, {}, ""}},
         "Could not open audio output: unsupported sample format U32"},
    };
    for (const auto& c : cases) {
        EngineHarness h(timed(c.devices));
        h.send(h.play(file, 1));
        auto s = h.playback->next();
        EXPECT_EQ(s["state"], "error");
        EXPECT_EQ(s["id"], nullptr);
        EXPECT_EQ(s["message"], c.message);
        EXPECT_TRUE(h.playback->quiet());
    }
    // A file that cannot be played: the previous sample keeps playing.
    EngineHarness h(timed());
    h.send(h.play(file, 1));
    h.playback->next();
    h.send(h.play(dir / "missing.wav", 2));
    auto s = h.playback->next();
    EXPECT_EQ(s["state"], "error");
    EXPECT_EQ(s["id"], 2);
    EXPECT_EQ(s["message"].get<std::string>().rfind("Can't play this file: ", 0), 0u);
    const auto out = h.fake->pull(300);
    EXPECT_EQ(out[2 * 200], value_of(200));
}

// The engine starts the MIDI-out thread on the port layer it is given; the handle's
// sender reaches it, and SetMidiOutput leaves the thread's configuration alone.
TEST(Engine, MidiOutThreadRunsOnTheGivenPorts) {
    EngineHarness h(timed());
    {
        std::lock_guard lock(h.ports->shared()->mu);
        h.ports->shared()->ports = {"Synth"};
    }
    records::MidiOutput output{true, "Synth", 3};
    ASSERT_TRUE(midi_out::set_midi_out(h.handle.midi_out, output));
    h.send(SetMidiOutput{records::MidiOutput{false, std::nullopt, 1}});
    h.sync_paused();

    ASSERT_TRUE(midi_out::test_midi_out(h.handle.midi_out));
    const auto sent = h.ports->take_sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], (midi_out::testing::Bytes{0x92, 60, 96}));
    {
        std::lock_guard lock(h.ports->shared()->mu);
        EXPECT_EQ(h.ports->shared()->opened,
                  std::vector<std::string>{std::string(midi_out::kConnectionName)});
    }

    // Without a port layer there are no ports to open.
    FakeOutputDevice::Device d{"a", {kRate, 2, SampleFormat::F32}, {}, "A"};
    auto bare = start_audio_engine(
        std::nullopt, 1.0f, [](std::string_view) {}, nullptr,
        EngineEnvironment(
            std::make_shared<FakeOutputDevice>(std::vector{d}, std::optional<std::string>("a"))));
    ASSERT_TRUE(bare);
    ASSERT_TRUE(midi_out::set_midi_out(bare->midi_out, output));  // the port opens lazily
    auto refused = midi_out::test_midi_out(bare->midi_out);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, midi_out::port_not_found_message("Synth"));
}

// A MIDI-out thread that never started (its spawn failed) leaves the engine playing;
// MIDI requests answer that MIDI out isn't responding.
TEST(Engine, PlaysWithoutMidiOut) {
    test::TempDir dir;
    const auto file = write_index_file(dir, "idx.wav", 4800);
    EngineHarness h(timed({{"a", {kRate, 2, SampleFormat::F32}, {}, "A"}}, std::nullopt,
                          [](base::Sender<midi_out::MidiOutNotice>, midi_out::MidiPortOpener) {
                              return base::make_channel<midi_out::MidiOutRequest>().first;
                          }));
    h.send(SetMidiOutput{records::MidiOutput{true, "Synth", 1}});
    h.send(h.play(file, 3, 0.0));
    EXPECT_EQ(h.playback->next()["state"], "playing");
    EXPECT_EQ(h.fake->pull(200)[2 * 150], value_of(150));

    const auto started = std::chrono::steady_clock::now();
    auto r = midi_out::test_midi_out(h.handle.midi_out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, midi_out::kMidiOutNotRespondingMessage);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // no wait for the timeout
}

}  // namespace
}  // namespace vesk::audio
