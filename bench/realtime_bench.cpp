// The engine under load, on the fake device (pulled every 10 ms by a thread of its own,
// as a sound card would) and on a private PulseAudio server's null sink:
// - silent blocks: a looping one-shot and a looping MIDI file through the kit take turns
//   every 3 s (a producer auditioning) while a sequencer pattern plays throughout, with
//   8 busy threads beside; the blocks the output callback left silent while something
//   sounded, per minute, those it put off to the sound server's next request (unheard),
//   the engine's mixer holds (how many, the longest, how many were preempted), and on
//   the null sink also the stream's underflows and the runs of exact digital silence of
//   a block or more heard at its monitor (the pattern's notes overlap, so the sound
//   never stops by itself), those after the first 20 s, the longest of them, the steps the stream's
//   target latency rose and fell and the target before and after, how much the stream held
//   queued at the end, the real-time threads taken out of real time for an overrun, and
//   the load average over the run. The private server runs as a desktop's does: its main thread at
//   nice -11, its sink thread real-time. VESK_REALTIME_SECONDS sets the length (default 20 s),
//   VESK_REALTIME_BUSY the busy threads (default 8);
// - pause and seek while a 3-minute MIDI file renders again (its rate changed): the time
//   from each command to the engine's answer;
// - first sound of a 3-minute MIDI file through the kit: from the play to the first
//   sounding frame at the device (the monitor, on the null sink);
// - gaps in a 4-minute WAV: the file plays once from its start beside the busy threads
//   and the runs of digital silence of 2 ms or more at the monitor are counted over the
//   run, from its first second; then `paplay` of the same file on the same server, as
//   the reference with its default buffer; then the same for a loop synced to another
//   tempo (stretched) with the metronome on, in a fresh engine;
// - while that synced loop plays with the metronome: the time from a pause, a resume, a
//   volume change, a pitch change and a play just after the metronome is turned on to
//   its effect at the monitor (VESK_REALTIME_BUSY busy threads beside, default none);
// - the first sound of a one-shot, of a synthesiser note and of 64 notes at once;
// - after a play of a file that takes long to open or load (a named pipe whose open
//   waits for a writer, an RF64 of 1 s with a 10 GB sparse tail, a WAV followed by
//   200 MB of written zeros): the first sound of a one-shot played 1.5 s later, and of
//   another after a stop;
// - a hand dragging a control at 5, 10, 30 and 60 changes a second for the run's length:
//   the pitch slider over a looping pitch-shifted pad, and the tempo under the synced loop
//   with the metronome (VESK_REALTIME_BUSY busy threads beside, default none; run a build
//   beside it by hand): the runs of exact silence of 20 ms or more at the monitor, the
//   time from the last change (a step well away from the drag's range) to its first
//   piece at the monitor, what the engine did with the changes (asked, spliced, made
//   again for being late, and the furthest a splice moved the voice in its file) and the
//   frames a stretched voice was short when the device could wait no longer; and the
//   process's resident size before the drag and 3 s after the stop that follows it;
// - seeks under a stall: a 5-minute WAV on a share a little slower than real time (FUSE,
//   each read 0.2 s) played 2 semitones up and sought 5 times a second for 10 s: the
//   slowest answer to a seek, the time from the stop after them to its "stopped", and
//   from a plain play of a local file then to its "playing" and to its first sound.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/audio_engine.hpp"
#include "audio/fake_output_device.hpp"
#include "audio/output_stats.hpp"
#include "midi/midi_writer.hpp"
#include "platform/pulse/loop_priority.hpp"
#include "platform/pulse/pulse_output_device.hpp"
#include "platform/pulse/realtime_overrun.hpp"
#include "support/busy_threads.hpp"
#include "support/desktop_server.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/engine_harness.hpp"
#include "test_support/pulse_monitor.hpp"
#include "test_support/pulse_server.hpp"
#include "test_support/stalling_share.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace vesk;
using bench::BusyThreads;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace pulse = platform::pulse;
constexpr unsigned kRate = 48000;

double run_seconds() {
    const char* s = std::getenv("VESK_REALTIME_SECONDS");
    const double v = s ? std::atof(s) : 0.0;
    return v > 0 ? v : 20.0;
}

// The one-minute load average.
double load_average() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// The process's resident size in MiB.
double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib / 1024.0;
        }
    return 0;
}

// The "playback" statuses as they come, with their times.
struct Statuses {
    struct Entry {
        std::string state;
        bool has_id = false;
        Clock::time_point at;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Entry> entries;
    void note(std::string_view payload) {
        Entry e;
        for (const char* s : {"playing", "paused", "stopped", "ended", "error"})
            if (payload.find(std::string("\"") + s + "\"") != std::string_view::npos)
                e.state = s;
        e.has_id = payload.find("\"id\":null") == std::string_view::npos;
        e.at = Clock::now();
        std::lock_guard lock(mu);
        entries.push_back(std::move(e));
        cv.notify_all();
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return entries.size();
    }
    // The first status from index `from` on in `state`; waits up to 20 s.
    std::optional<Entry> wait(std::size_t from, const std::string& state) {
        std::unique_lock lock(mu);
        std::optional<Entry> found;
        cv.wait_for(lock, 20s, [&] {
            for (std::size_t i = from; i < entries.size(); ++i)
                if (entries[i].state == state) {
                    found = entries[i];
                    return true;
                }
            return false;
        });
        return found;
    }
};

void write_midi(const std::filesystem::path& path, const std::vector<records::SeqNote>& notes,
                double beats) {
    const auto bytes = midi::write_midi_file(notes, beats, 120, "Drums");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A kick, snare and hat kit; a one-bar drum loop and a 3-minute drum part at 120 BPM.
struct Files {
    test::TempDir dir;
    std::filesystem::path tone, loop_midi, long_midi, long_wav, synced_loop, pad;
    audio::PlayKit kit;
    Files() {
        tone = dir / "tone.wav";
        test::write_wav(tone, test::tone(330, 1.0, 0.4, kRate, 2), test::WavFormat::Float32);
        const auto kick = dir / "kick.wav", snare = dir / "snare.wav", hat = dir / "hat.wav";
        test::write_wav(kick, test::tone(60, 0.4, 0.9, kRate, 2), test::WavFormat::Float32);
        test::write_wav(snare, test::noise(0.25, 0.7, kRate, 2), test::WavFormat::Float32);
        test::write_wav(hat, test::noise(0.08, 0.5, kRate, 2, 7), test::WavFormat::Float32);
        kit = {{{records::DrumRole::kKick, kick},
                {records::DrumRole::kSnare, snare},
                {records::DrumRole::kHat, hat}},
               "Drums"};
        const auto bar = [](double at, std::vector<records::SeqNote>& out) {
            out.push_back({36, at, 0.25, 1.0f});
            out.push_back({36, at + 2, 0.25, 0.9f});
            out.push_back({38, at + 1, 0.25, 0.8f});
            out.push_back({38, at + 3, 0.25, 0.8f});
            for (int h = 0; h < 8; ++h)
                out.push_back({42, at + 0.5 * h, 0.125, 0.6f});
        };
        std::vector<records::SeqNote> one, all;
        bar(0, one);
        for (int b = 0; b < 90; ++b)  // 360 beats: 3:00 at 120 BPM
            bar(4.0 * b, all);
        loop_midi = dir / "loop.mid";
        long_midi = dir / "long.mid";
        write_midi(loop_midi, one, 4);
        write_midi(long_midi, all, 360);
        long_wav = dir / "long.wav";
        test::write_wav(long_wav, test::noise(240.0, 0.5, kRate, 2), test::WavFormat::Pcm16);
        // A 100 BPM bar, a steady tone so that its pitch can be read back.
        synced_loop = dir / "loop.wav";
        test::write_wav(synced_loop, test::tone(880, 2.4, 0.5, kRate, 2), test::WavFormat::Float32);
        pad = dir / "pad.wav";
        test::write_wav(pad, test::tone(660, 10.0, 0.5, kRate, 2), test::WavFormat::Float32);
    }
};

Files& files() {
    static Files f;
    return f;
}

// The fake device with a thread that pulls 10 ms every 10 ms and notes the first sound.
struct FakeDeviceClock {
    std::shared_ptr<audio::FakeOutputDevice> device = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{
            {"a", {kRate, 2, audio::SampleFormat::F32}, {}, "A"}},
        std::optional<std::string>("a"));
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::optional<Clock::time_point> heard;
    bool listening = false;
    std::thread thread;
    FakeDeviceClock() {
        thread = std::thread([this] {
            auto next = Clock::now();
            while (!stop) {
                next += 10ms;
                const auto block = device->pull(480);
                bool sound = false;
                for (float v : block)
                    sound = sound || std::abs(v) > 0.0001f;
                if (sound) {
                    std::lock_guard lock(mu);
                    if (listening && !heard)
                        heard = Clock::now();
                }
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~FakeDeviceClock() {
        stop = true;
        thread.join();
    }
    void listen() {
        std::lock_guard lock(mu);
        listening = true;
        heard.reset();
    }
    std::optional<Clock::time_point> wait_for_sound(std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            {
                std::lock_guard lock(mu);
                if (heard)
                    return heard;
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
};

// One engine on one device for a benchmark.
struct Rig {
    std::shared_ptr<Statuses> statuses = std::make_shared<Statuses>();
    std::unique_ptr<pulse::test::PulseServer> server;
    std::unique_ptr<pulse::test::MonitorListener> monitor;
    std::unique_ptr<FakeDeviceClock> fake;
    std::optional<audio::AudioEngineHandle> engine;
    std::string error;

    explicit Rig(bool on_sink) {
        std::shared_ptr<audio::OutputDevice> layer;
        std::optional<std::string> device;
        if (on_sink) {
            auto s = pulse::test::PulseServer::start({"vesk_rt"});
            if (!s) {
                error = "no private sound server";
                return;
            }
            server.reset(*s);
            bench::run_server_as_desktop(*server);
            monitor = pulse::test::MonitorListener::start("vesk_rt");
            if (!monitor) {
                error = "no monitor";
                return;
            }
            layer = pulse::make_pulse_output_device();
            device = "vesk_rt";
        } else {
            fake = std::make_unique<FakeDeviceClock>();
            layer = fake->device;
        }
        auto h = audio::start_audio_engine(
            device, 0.8f, [s = statuses](std::string_view p) { s->note(p); }, nullptr,
            audio::EngineEnvironment{layer, nullptr});
        if (!h) {
            error = h.error().message;
            return;
        }
        engine = std::move(*h);
    }
    void send(audio::EngineCommand c) { audio::send_engine_command(*engine, std::move(c)); }
    void listen() {
        if (monitor)
            monitor->reset();
        else
            fake->listen();
    }
    std::optional<Clock::time_point> wait_for_sound() {
        return monitor ? monitor->wait_for_sound(10s) : fake->wait_for_sound(10s);
    }
};

audio::Play play_of(const std::filesystem::path& path, std::int64_t id, bool looping,
                    std::optional<audio::PlayKit> kit = std::nullopt) {
    audio::Play p;
    p.path = path;
    p.id = id;
    p.looping = looping;
    p.kit = std::move(kit);
    return p;
}

// Runs of exact digital silence of `block` frames or more, and the longest (in frames;
// a run across two takes counts as two). The first sound reaches the monitor late (the
// first take began 15 ms before it in every run), so a recording can begin with the
// silence before it; that is not a gap: `heard` says sound has come.
std::size_t silent_runs(const std::vector<float>& mono, std::size_t block, bool& heard,
                        std::size_t& longest) {
    std::size_t runs = 0, zeros = 0;
    for (float v : mono) {
        if (v != 0.0f) {
            heard = true;
            zeros = 0;
        } else if (heard && ++zeros >= block) {
            runs += zeros == block ? 1 : 0;
            longest = std::max(longest, zeros);
        }
    }
    return runs;
}

constexpr std::size_t kGap2ms = kRate / 500;

void silent_blocks(benchmark::State& state, bool on_sink) {
    Files& f = files();
    Rig r(on_sink);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const double seconds = run_seconds();
    for (auto _ : state) {
        std::int64_t id = 1;
        r.send(play_of(f.tone, id, true));
        // Long pad notes that overlap: something always sounds.
        records::Sequence pattern{
            {{48, 0, 8, 0.5f}, {55, 2, 8, 0.4f}}, 4, 120, records::Preset::kPad};
        r.send(audio::PlaySequence{pattern});
        if (!r.statuses->wait(0, "playing")) {
            state.SkipWithError("no sound");
            return;
        }
        std::this_thread::sleep_for(1s);
        if (r.monitor)
            r.monitor->reset();
        const char* busy_env = std::getenv("VESK_REALTIME_BUSY");
        BusyThreads busy(busy_env ? std::atoi(busy_env) : 8);
        const auto before = audio::silent_blocks_while_sounding();
        const auto stream_before = pulse::pulse_stream_stats();
        const auto holds_before = audio::mixer_hold_stats();
        const auto deferred_before = audio::deferred_blocks();
        const auto t0 = Clock::now();
        std::size_t runs = 0, longest_run = 0, first_take_runs = 0;
        std::size_t runs_2ms = 0, longest_2ms = 0;
        bool first_take = true;
        bool heard = false, heard_2ms = false;
        double load = 0;
        int load_samples = 0;
        auto next_turn = t0 + 3s, next_take = t0 + 20s;
        while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
            std::this_thread::sleep_for(50ms);
            const auto now = Clock::now();
            if (now >= next_turn) {
                next_turn += 3s;
                load += load_average();
                ++load_samples;
                ++id;
                r.send(id % 2 == 0 ? play_of(f.loop_midi, id, true, f.kit)
                                   : play_of(f.tone, id, true));
            }
            if (r.monitor && now >= next_take) {
                next_take += 20s;
                const auto take = r.monitor->take();
                runs += silent_runs(take, 441, heard, longest_run);
                runs_2ms += silent_runs(take, kGap2ms, heard_2ms, longest_2ms);
                if (first_take)
                    first_take_runs = runs;
                first_take = false;
            }
        }
        if (r.monitor) {
            const auto last = r.monitor->take();
            runs += silent_runs(last, 441, heard, longest_run);
            runs_2ms += silent_runs(last, kGap2ms, heard_2ms, longest_2ms);
            if (const char* dump = std::getenv("VESK_REALTIME_DUMP"))
                std::ofstream(dump, std::ios::binary)
                    .write(reinterpret_cast<const char*>(last.data()),
                           static_cast<std::streamsize>(last.size() * sizeof(float)));
        }
        const double minutes = std::chrono::duration<double>(Clock::now() - t0).count() / 60.0;
        const auto silent = audio::silent_blocks_while_sounding() - before;
        state.counters["minutes"] = minutes;
        state.counters["silent_blocks"] = static_cast<double>(silent);
        state.counters["silent_per_min"] = static_cast<double>(silent) / minutes;
        state.counters["deferred_blocks"] =
            static_cast<double>(audio::deferred_blocks() - deferred_before);
        const auto holds = audio::mixer_hold_stats();
        state.counters["lock_holds"] = static_cast<double>(holds.holds - holds_before.holds);
        state.counters["holds_preempted"] =
            static_cast<double>(holds.preempted - holds_before.preempted);
        state.counters["longest_hold_us"] = static_cast<double>(holds.longest_ns) / 1000.0;
        if (load_samples > 0)
            state.counters["load"] = load / load_samples;
        if (r.monitor) {
            state.counters["heard_gaps"] = static_cast<double>(runs);
            state.counters["heard_gaps_per_min"] = static_cast<double>(runs) / minutes;
            state.counters["gaps_2ms"] = static_cast<double>(runs_2ms);
            if (!first_take)
                state.counters["heard_gaps_after_20s"] =
                    static_cast<double>(runs - first_take_runs);
            state.counters["longest_gap_ms"] = static_cast<double>(longest_run) * 1000.0 / kRate;
            const auto stream = pulse::pulse_stream_stats();
            state.counters["stream_underflows"] =
                static_cast<double>(stream.underflows - stream_before.underflows);
            state.counters["latency_raises"] =
                static_cast<double>(stream.raises - stream_before.raises);
            state.counters["latency_lowerings"] =
                static_cast<double>(stream.lowerings - stream_before.lowerings);
            state.counters["latency_ms_before"] = stream_before.target_ms;
            state.counters["latency_ms_after"] = stream.target_ms;
            state.counters["queued_ms_at_end"] = stream.queued_ms;
            // Real-time threads taken out of real time for an overrun, since start.
            state.counters["rt_overruns"] = static_cast<double>(pulse::realtime_overruns());
        }
        r.send(audio::StopSequence{});
        r.send(audio::Stop{});
    }
}

// Pause, then seek, each sent just after a rate change starts a new render of the
// 3-minute file playing; the iteration time is the slower of the two answers.
void transport_during_render(benchmark::State& state, bool on_sink) {
    Files& f = files();
    Rig r(on_sink);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    r.send(play_of(f.long_midi, 1, true, f.kit));
    if (!r.statuses->wait(0, "playing")) {
        state.SkipWithError("no sound");
        return;
    }
    double rate = 1.0, pause_ms = 0, seek_ms = 0;
    int n = 0;
    for (auto _ : state) {
        records::ProcessParams p;
        rate = rate == 1.0 ? 1.25 : 1.0;
        p.rate = rate;
        auto from = r.statuses->count();
        r.send(audio::SetParams{p});
        const auto t_pause = Clock::now();
        r.send(audio::Pause{});
        const auto paused = r.statuses->wait(from, "paused");
        // The render's own answer comes after the pause's.
        r.statuses->wait(r.statuses->count(), "paused");
        from = r.statuses->count();
        r.send(audio::Resume{});
        r.statuses->wait(from, "playing");
        rate = rate == 1.0 ? 1.25 : 1.0;
        p.rate = rate;
        from = r.statuses->count();
        r.send(audio::SetParams{p});
        const auto t_seek = Clock::now();
        r.send(audio::Seek{60.0});
        const auto sought = r.statuses->wait(from, "playing");
        r.statuses->wait(r.statuses->count(), "playing");
        if (!paused || !sought) {
            state.SkipWithError("no answer");
            return;
        }
        const double a = std::chrono::duration<double, std::milli>(paused->at - t_pause).count();
        const double b = std::chrono::duration<double, std::milli>(sought->at - t_seek).count();
        pause_ms += a;
        seek_ms += b;
        ++n;
        state.SetIterationTime(std::max(a, b) / 1000.0);
    }
    state.counters["pause_ms"] = pause_ms / n;
    state.counters["seek_ms"] = seek_ms / n;
    r.send(audio::Stop{});
}

void first_sound(benchmark::State& state, bool on_sink) {
    Files& f = files();
    Rig r(on_sink);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    // The stream opens on the first play and stays open while plays follow.
    r.send(play_of(f.tone, 1, false));
    r.statuses->wait(0, "playing");
    std::this_thread::sleep_for(on_sink ? 2s : 100ms);
    std::int64_t id = 10;
    double status_ms = 0;
    int n = 0;
    for (auto _ : state) {
        r.send(audio::Stop{});
        std::this_thread::sleep_for(300ms);
        r.listen();
        const auto t0 = Clock::now();
        r.send(play_of(f.long_midi, ++id, false, f.kit));
        const auto from = r.statuses->count();
        const auto heard = r.wait_for_sound();
        const auto started = r.statuses->wait(from, "playing");
        if (!heard || !started) {
            state.SkipWithError("no sound");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(*heard - t0).count());
        status_ms += std::chrono::duration<double, std::milli>(started->at - t0).count();
        ++n;
    }
    state.counters["playing_status_ms"] = status_ms / n;
    r.send(audio::Stop{});
}

// Gaps of 2 ms or more at the monitor while `start` plays something that sounds
// throughout, beside the busy threads, over the run from its first second.
template <typename Start>
void gaps_while(benchmark::State& state, Rig& r, Start start) {
    const char* busy_env = std::getenv("VESK_REALTIME_BUSY");
    const double seconds = run_seconds();
    BusyThreads busy(busy_env ? std::atoi(busy_env) : 8);
    r.monitor->reset();
    const auto stream_before = pulse::pulse_stream_stats();
    const auto t0 = Clock::now();
    start();
    std::size_t runs = 0, longest = 0;
    bool heard = false;
    double load = 0;
    int samples = 0;
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_for(1s);
        load += load_average();
        ++samples;
        runs += silent_runs(r.monitor->take(), kGap2ms, heard, longest);
    }
    runs += silent_runs(r.monitor->take(), kGap2ms, heard, longest);
    const auto stream = pulse::pulse_stream_stats();
    state.counters["gaps_2ms"] = static_cast<double>(runs);
    state.counters["longest_gap_ms"] = static_cast<double>(longest) * 1000.0 / kRate;
    state.counters["load"] = load / std::max(samples, 1);
    state.counters["stream_underflows"] =
        static_cast<double>(stream.underflows - stream_before.underflows);
    state.counters["latency_raises"] = static_cast<double>(stream.raises - stream_before.raises);
    state.counters["latency_ms_after"] = stream.target_ms;
    state.counters["queued_ms_at_end"] = stream.queued_ms;
    // 0: the stream's thread runs real-time, set directly; 1: through RealtimeKit; 2: not.
    state.counters["loop_grant"] = static_cast<double>(pulse::last_loop_grant());
    // Real-time threads taken out of real time for running past the CPU bound, since start.
    state.counters["rt_overruns"] = static_cast<double>(pulse::realtime_overruns());
    if (!heard)
        state.SkipWithError("no sound");
}

void BM_LongWavGapsNullSink(benchmark::State& state) {
    Files& f = files();
    Rig r(true);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    for (auto _ : state) {
        gaps_while(state, r, [&] { r.send(play_of(f.long_wav, 1, false)); });
        r.send(audio::Stop{});
    }
}

// The same file through paplay on the same server, ended after the run.
void BM_LongWavGapsPaplay(benchmark::State& state) {
    Files& f = files();
    Rig r(true);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    const auto secs = std::to_string(static_cast<int>(run_seconds()) + 2);
    for (auto _ : state) {
        std::thread player;
        gaps_while(state, r, [&] {
            player = std::thread([&] {
                r.server->tool(
                    {"timeout", secs, "paplay", "--device=vesk_rt", f.long_wav.string()});
            });
        });
        player.join();
    }
}

// The loop as the interface plays a 100 BPM loop at 120 BPM: stretched, looping.
audio::Play synced_play(std::int64_t id) {
    audio::Play p = play_of(files().synced_loop, id, true);
    p.params.mode = records::Mode::kStretch;
    p.params.rate = 1.2;
    p.params.beat = 0.6;
    return p;
}

// Gaps while the synced loop plays with the metronome, in a fresh engine.
void BM_SyncedLoopGapsNullSink(benchmark::State& state) {
    Rig r(true);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    for (auto _ : state) {
        gaps_while(state, r, [&] {
            r.send(audio::SetClick{true});
            r.send(synced_play(1));
        });
        r.send(audio::Stop{});
    }
}

// The monitor's mono frames as they arrive, each 2 ms poll stamped with its time.
struct Heard {
    std::vector<std::pair<Clock::time_point, std::vector<float>>> pieces;
    void listen(pulse::test::MonitorListener& m, std::chrono::milliseconds span) {
        pieces.clear();
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            std::this_thread::sleep_for(2ms);
            pieces.emplace_back(Clock::now(), m.take());
        }
    }
    // The time of the first poll from `t0` that brought a piece `pred` holds for.
    template <typename Pred>
    std::optional<double> first_ms(Clock::time_point t0, Pred pred) const {
        for (const auto& [at, frames] : pieces)
            if (!frames.empty() && pred(frames))
                return std::chrono::duration<double, std::milli>(at - t0).count();
        return std::nullopt;
    }
    // The time of the last poll from `t0` that brought a piece holding sound.
    double last_loud_ms(Clock::time_point t0) const {
        double ms = 0;
        for (const auto& [at, frames] : pieces)
            for (float v : frames)
                if (std::abs(v) > 0.0001f) {
                    ms = std::chrono::duration<double, std::milli>(at - t0).count();
                    break;
                }
        return ms;
    }
};

float peak(const std::vector<float>& frames) {
    float p = 0;
    for (float v : frames)
        p = std::max(p, std::abs(v));
    return p;
}

// Sign changes per frame of a piece of the tone: 880 Hz gives 0.0367, an octave down half.
double crossing_rate(const std::vector<float>& frames) {
    std::size_t n = 0;
    for (std::size_t i = 1; i < frames.size(); ++i)
        n += (frames[i - 1] < 0) != (frames[i] < 0) ? 1 : 0;
    return frames.size() > 1 ? static_cast<double>(n) / static_cast<double>(frames.size()) : 0;
}

// While the synced loop plays with the metronome: from each command to its first effect
// at the monitor. Resume: the first sound after a pause; pause: the last sound; volume
// (0.8 to 0.2): the first piece below half the level before; pitch (an octave down): the
// first piece whose tone crosses zero at under three quarters the rate; and a play just
// after the metronome is turned on, from a stop: the first sound.
void BM_SyncedLoopChangesNullSink(benchmark::State& state) {
    Rig r(true);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    // The stream opens on the first play and stays open; a new stream runs slowly at first.
    r.send(synced_play(1));
    std::this_thread::sleep_for(2s);
    const char* busy_env = std::getenv("VESK_REALTIME_BUSY");
    BusyThreads busy(busy_env ? std::atoi(busy_env) : 0);
    double resume = 0, pause = 0, volume = 0, pitch = 0, click_play = 0, load = 0;
    std::size_t gaps = 0;  // runs of silence of 2 ms or more around the pitch change
    double worst_resume = 0, worst_pause = 0, worst_volume = 0, worst_pitch = 0, worst_play = 0;
    int n = 0;
    std::int64_t id = 100;
    Heard heard;
    for (auto _ : state) {
        r.send(audio::SetClick{false});
        r.send(audio::SetVolume{0.8f});
        r.send(audio::Stop{});
        std::this_thread::sleep_for(300ms);
        r.monitor->reset();
        (void)r.monitor->take();
        auto t0 = Clock::now();
        r.send(audio::SetClick{true});
        r.send(synced_play(++id));
        const auto first = r.monitor->wait_for_sound(10s);
        if (!first) {
            state.SkipWithError("no sound");
            return;
        }
        const double play_ms = std::chrono::duration<double, std::milli>(*first - t0).count();
        std::this_thread::sleep_for(700ms);

        (void)r.monitor->take();
        t0 = Clock::now();
        r.send(audio::Pause{});
        heard.listen(*r.monitor, 400ms);
        const double pause_ms = heard.last_loud_ms(t0);

        (void)r.monitor->take();
        t0 = Clock::now();
        r.send(audio::Resume{});
        heard.listen(*r.monitor, 300ms);
        const double resume_ms =
            heard.first_ms(t0, [](const std::vector<float>& f) { return peak(f) > 0.0001f; })
                .value_or(300);
        std::this_thread::sleep_for(400ms);
        // From here on it sounds throughout: a run of silence is a gap.
        (void)r.monitor->take();
        bool sounding = true;
        std::size_t longest_gap = 0;

        (void)r.monitor->take();
        t0 = Clock::now();
        r.send(audio::SetVolume{0.2f});
        heard.listen(*r.monitor, 300ms);
        // The tone's level at 0.8 is 0.4; the clicks ring above it now and then.
        const double volume_ms =
            heard.first_ms(t0, [](const std::vector<float>& f) { return peak(f) < 0.2f; })
                .value_or(300);
        std::this_thread::sleep_for(300ms);

        (void)r.monitor->take();
        t0 = Clock::now();
        audio::SetParams down;
        down.params = synced_play(0).params;
        down.params.semitones = -12;
        r.send(down);
        heard.listen(*r.monitor, 300ms);
        std::this_thread::sleep_for(300ms);
        std::vector<float> around;
        for (const auto& piece : heard.pieces)
            around.insert(around.end(), piece.second.begin(), piece.second.end());
        const std::vector<float> rest = r.monitor->take();
        around.insert(around.end(), rest.begin(), rest.end());
        gaps += silent_runs(around, kGap2ms, sounding, longest_gap);
        const double pitch_ms = heard
                                    .first_ms(t0,
                                              [](const std::vector<float>& f) {
                                                  // Sounding, and an octave down: silence is no
                                                  // change.
                                                  return f.size() >= 96 && peak(f) > 0.1f
                                                         && crossing_rate(f) < 0.0367 * 0.75;
                                              })
                                    .value_or(300);

        click_play += play_ms;
        pause += pause_ms;
        resume += resume_ms;
        volume += volume_ms;
        pitch += pitch_ms;
        worst_play = std::max(worst_play, play_ms);
        worst_pause = std::max(worst_pause, pause_ms);
        worst_resume = std::max(worst_resume, resume_ms);
        worst_volume = std::max(worst_volume, volume_ms);
        worst_pitch = std::max(worst_pitch, pitch_ms);
        load += load_average();
        ++n;
    }
    r.send(audio::Stop{});
    state.counters["play_after_click_ms"] = click_play / n;
    state.counters["pause_ms"] = pause / n;
    state.counters["resume_ms"] = resume / n;
    state.counters["volume_ms"] = volume / n;
    state.counters["pitch_ms"] = pitch / n;
    state.counters["worst_play_after_click_ms"] = worst_play;
    state.counters["worst_pause_ms"] = worst_pause;
    state.counters["worst_resume_ms"] = worst_resume;
    state.counters["worst_volume_ms"] = worst_volume;
    state.counters["worst_pitch_ms"] = worst_pitch;
    state.counters["load"] = load / n;
    state.counters["gaps_2ms"] = static_cast<double>(gaps);
}

// From a play of a one-shot, of one synthesiser note and of 64 notes at once, each after a
// stop and a moment of silence, to the first sound at the monitor.
void BM_NoteFirstSoundNullSink(benchmark::State& state) {
    Rig r(true);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    r.send(play_of(files().tone, 1, false));
    std::this_thread::sleep_for(2s);
    const auto first_sound_ms = [&](audio::EngineCommand c) -> std::optional<double> {
        r.send(audio::Stop{});
        r.send(audio::StopNotes{});
        std::this_thread::sleep_for(400ms);
        r.monitor->reset();
        const auto t0 = Clock::now();
        r.send(std::move(c));
        const auto heard = r.monitor->wait_for_sound(5s);
        if (!heard)
            return std::nullopt;
        return std::chrono::duration<double, std::milli>(*heard - t0).count();
    };
    audio::PlayNotes chord;
    for (int i = 0; i < 64; ++i)
        chord.notes.push_back({static_cast<float>(36 + i), 0.0, 0.5, 0.5f});
    double shot = 0, note = 0, notes64 = 0;
    int n = 0;
    std::int64_t id = 10;
    for (auto _ : state) {
        const auto a = first_sound_ms(play_of(files().tone, ++id, false));
        const auto b = first_sound_ms(audio::PlayNotes{{{69, 0.0, 0.5, 1.0f}}, {}});
        const auto c = first_sound_ms(chord);
        if (!a || !b || !c) {
            state.SkipWithError("no sound");
            return;
        }
        shot += *a;
        note += *b;
        notes64 += *c;
        ++n;
    }
    r.send(audio::StopNotes{});
    state.counters["one_shot_ms"] = shot / n;
    state.counters["note_ms"] = note / n;
    state.counters["notes64_ms"] = notes64 / n;
    state.counters["load"] = load_average();
}

void put_le(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// 1 s of a 16-bit stereo tone at 48 kHz as an RF64 with true ds64 sizes, then made
// `size` bytes long with a sparse tail.
void write_rf64_with_tail(const std::filesystem::path& path, std::uint64_t size) {
    const auto tone = test::tone(440, 1.0, 0.4, kRate, 2);
    const std::uint64_t data = tone.samples.size() * 2;
    std::string h = "RF64";
    put_le(h, 0xFFFFFFFF, 4);
    h += "WAVEds64";
    put_le(h, 28, 4);
    put_le(h, 4 + (8 + 28) + (8 + 16) + 8 + data, 8);  // the RIFF size
    put_le(h, data, 8);
    put_le(h, tone.samples.size() / 2, 8);
    put_le(h, 0, 4);
    h += "fmt ";
    put_le(h, 16, 4);
    put_le(h, 1, 2);
    put_le(h, 2, 2);
    put_le(h, kRate, 4);
    put_le(h, kRate * 4, 4);
    put_le(h, 4, 2);
    put_le(h, 16, 2);
    h += "data";
    put_le(h, 0xFFFFFFFF, 4);
    for (float v : tone.samples)
        put_le(h, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))), 2);
    std::ofstream(path, std::ios::binary).write(h.data(), static_cast<std::streamsize>(h.size()));
    std::filesystem::resize_file(path, size);
}

// From each command to the first sound of a one-shot at the monitor, after a play of a
// file that holds its load: 1.5 s after that play, then after a stop.
void BM_OneShotAfterAHeldFileNullSink(benchmark::State& state) {
    Rig r(true);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    test::TempDir dir;
    const auto pipe = dir / "pipe.wav", rf64 = dir / "sparse.wav", zeros = dir / "zeros.wav";
    if (mkfifo(pipe.c_str(), 0600) != 0) {
        state.SkipWithError("no named pipe");
        return;
    }
    write_rf64_with_tail(rf64, std::uint64_t{10} << 30);
    test::write_wav(zeros, test::tone(440, 1.0, 0.4, kRate, 2), test::WavFormat::Pcm16);
    {
        std::ofstream out(zeros, std::ios::binary | std::ios::app);
        const std::string mib(1 << 20, '\0');
        for (int i = 0; i < 200; ++i)
            out.write(mib.data(), static_cast<std::streamsize>(mib.size()));
    }
    r.send(play_of(files().tone, 1, false));
    std::this_thread::sleep_for(2s);
    std::int64_t id = 10;
    const auto one_shot_ms = [&](std::chrono::milliseconds after) -> double {
        std::this_thread::sleep_for(after);
        r.monitor->reset();
        const auto t0 = Clock::now();
        r.send(play_of(files().tone, ++id, false));
        const auto heard = r.monitor->wait_for_sound(5s);
        return heard ? std::chrono::duration<double, std::milli>(*heard - t0).count() : 5000.0;
    };
    double worst_later = 0, worst_after_stop = 0;
    for (auto _ : state) {
        for (const auto& held : {pipe, rf64, zeros}) {
            r.send(audio::Stop{});
            std::this_thread::sleep_for(400ms);
            r.send(play_of(held, ++id, false));
            worst_later = std::max(worst_later, one_shot_ms(1500ms));
            r.send(audio::Stop{});
            r.send(play_of(held, ++id, false));
            std::this_thread::sleep_for(100ms);
            r.send(audio::Stop{});
            worst_after_stop = std::max(worst_after_stop, one_shot_ms(400ms));
        }
    }
    // The pipe's open returns once a writer comes and goes.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    state.counters["worst_one_shot_later_ms"] = worst_later;
    state.counters["worst_one_shot_after_stop_ms"] = worst_after_stop;
    state.counters["load"] = load_average();
}

// A hand dragging a control: `step(i)` is the i-th change, `per_second` of them a second
// for the run's length, then `last`, a step the monitor tells apart by its tone (a
// crossing rate under `last_below`).
template <typename Step>
void drag(benchmark::State& state, audio::Play start, bool click, double per_second, Step step,
          audio::SetParams last, double last_below) {
    Rig r(true);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    r.send(audio::SetClick{click});
    r.send(std::move(start));
    std::this_thread::sleep_for(2s);  // a new stream runs slowly at first
    const char* busy_env = std::getenv("VESK_REALTIME_BUSY");
    BusyThreads busy(busy_env ? std::atoi(busy_env) : 0);
    const double seconds = run_seconds();
    const auto stats_before = audio::restretch_stats();
    const auto stream_before = pulse::pulse_stream_stats();
    const auto silent_before = audio::silent_blocks_while_sounding();
    const auto holds_before = audio::mixer_hold_stats();
    const auto short_before = audio::fed_frames_short();
    std::size_t runs = 0, longest = 0;
    double last_ms = 0, load = 0;
    int loads = 0;
    Heard heard;
    const double rss_before = resident_mib();
    for (auto _ : state) {
        (void)r.monitor->take();
        std::vector<float> all;
        const auto t0 = Clock::now();
        auto next = t0;
        for (int i = 0; Clock::now() - t0 < std::chrono::duration<double>(seconds); ++i) {
            r.send(step(i));
            next += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(1.0 / per_second));
            std::this_thread::sleep_until(next);
            const std::vector<float> piece = r.monitor->take();
            all.insert(all.end(), piece.begin(), piece.end());
            if (i % static_cast<int>(per_second) == 0) {
                load += load_average();
                ++loads;
            }
        }
        const auto t_last = Clock::now();
        r.send(last);
        heard.listen(*r.monitor, 1s);
        for (const auto& piece : heard.pieces)
            all.insert(all.end(), piece.second.begin(), piece.second.end());
        bool sounding = true;
        runs += silent_runs(all, kRate / 50, sounding, longest);
        last_ms = heard
                      .first_ms(t_last,
                                [&](const std::vector<float>& f) {
                                    return f.size() >= 96 && peak(f) > 0.1f
                                           && crossing_rate(f) < last_below;
                                })
                      .value_or(1000);
    }
    r.send(audio::Stop{});
    const auto stats = audio::restretch_stats();
    const auto stream = pulse::pulse_stream_stats();
    state.counters["gaps_20ms"] = static_cast<double>(runs);
    state.counters["longest_gap_ms"] = static_cast<double>(longest) * 1000.0 / kRate;
    state.counters["last_change_ms"] = last_ms;
    state.counters["changes_asked"] = static_cast<double>(stats.asked - stats_before.asked);
    state.counters["feeds_spliced"] = static_cast<double>(stats.spliced - stats_before.spliced);
    state.counters["made_again"] = static_cast<double>(stats.made_again - stats_before.made_again);
    state.counters["largest_jump_ms"] = static_cast<double>(stats.largest_jump_us) / 1000.0;
    state.counters["stream_underflows"] =
        static_cast<double>(stream.underflows - stream_before.underflows);
    state.counters["load"] = load / std::max(loads, 1);
    state.counters["silent_blocks"] =
        static_cast<double>(audio::silent_blocks_while_sounding() - silent_before);
    state.counters["preempted_holds"] =
        static_cast<double>(audio::mixer_hold_stats().preempted - holds_before.preempted);
    state.counters["fed_short_ms"] =
        static_cast<double>(audio::fed_frames_short() - short_before) * 1000.0 / kRate;
    // What the drag made is given back once it is over.
    std::this_thread::sleep_for(3s);
    state.counters["rss_before_mib"] = rss_before;
    state.counters["rss_after_stop_mib"] = resident_mib();
}

// The pitch slider over a looping pad shifted 3 semitones up, in 0.1 steps between 2 and
// 4 semitones; the last change takes it 9 semitones down (660 Hz to 392 Hz).
void BM_PitchSliderNullSink(benchmark::State& state) {
    audio::Play pad = play_of(files().pad, 1, true);
    pad.params.mode = records::Mode::kStretch;
    pad.params.semitones = 3;
    const records::ProcessParams base = pad.params;
    const auto step = [base](int i) {
        audio::SetParams c{base};
        const int k = i % 40;  // up 2 semitones, down 4, up 2
        c.params.semitones = 3 + 0.1 * (k < 10 ? k : k < 30 ? 20 - k : k - 40);
        return c;
    };
    audio::SetParams last{base};
    last.params.semitones = -9;
    // 2 crossings per period: under three quarters of the drag's lowest (741 Hz).
    drag(state, std::move(pad), false, static_cast<double>(state.range(0)), step, last,
         0.75 * 2 * 741.0 / kRate);
}

// The project tempo dragged under the synced loop with the metronome: its rate in 0.01
// steps between 1.0 and 1.4; the last change keeps the tempo and takes the tone an octave
// down, so that the monitor tells when the last feed is heard.
void BM_TempoDragNullSink(benchmark::State& state) {
    audio::Play loop = synced_play(1);
    const records::ProcessParams base = loop.params;
    const auto step = [base](int i) {
        audio::SetParams c{base};
        const int k = i % 80;  // 1.2 up to 1.4, down to 1.0, up to 1.2
        c.params.rate = 1.2 + 0.01 * (k < 20 ? k : k < 60 ? 40 - k : k - 80);
        return c;
    };
    audio::SetParams last{base};
    last.params.semitones = -12;
    drag(state, std::move(loop), true, static_cast<double>(state.range(0)), step, last,
         0.75 * 2 * 880.0 / kRate);
}

// Seeks of a pitched voice whose file is on a share that reads a little slower than real
// time: what they, the stop after them and a local play then take to be answered.
void BM_SeekUnderStallNullSink(benchmark::State& state) {
    Rig r(true);
    if (!r.error.empty()) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    test::TempDir dir;
    std::filesystem::create_directories(dir / "files");
    test::write_wav(dir / "files" / "long.wav", test::noise(300.0, 0.5, kRate, 2),
                    test::WavFormat::Pcm16);
    auto share = test::StallingShare::start(dir / "files", dir / "share");
    if (!share) {
        state.SkipWithError("no FUSE mount (python3-fusepy)");
        return;
    }
    share->slow_reads(0.2);
    const auto since = [](Clock::time_point t0, const std::optional<Statuses::Entry>& e) {
        return e ? std::chrono::duration<double, std::milli>(e->at - t0).count() : 20000.0;
    };
    double worst_seek = 0, stop_ms = 0, play_ms = 0, sound_ms = 0;
    std::int64_t id = 0;
    for (auto _ : state) {
        audio::Play slow = play_of(*share / "long.wav", ++id, false);
        slow.params.semitones = 2;
        std::size_t from = r.statuses->count();
        r.send(slow);
        r.statuses->wait(from, "playing");
        std::uint32_t seed = 7;
        for (int i = 0; i < 50; ++i) {  // 5 a second for 10 s
            seed = seed * 1664525u + 1013904223u;
            from = r.statuses->count();
            const auto t0 = Clock::now();
            r.send(audio::Seek{1.0 + static_cast<double>(seed % 2800) / 10.0});
            worst_seek = std::max(worst_seek, since(t0, r.statuses->wait(from, "playing")));
            std::this_thread::sleep_until(t0 + 200ms);
        }
        from = r.statuses->count();
        auto t0 = Clock::now();
        r.send(audio::Stop{});
        stop_ms = since(t0, r.statuses->wait(from, "stopped"));
        r.listen();
        from = r.statuses->count();
        t0 = Clock::now();
        r.send(play_of(files().tone, ++id, false));
        play_ms = since(t0, r.statuses->wait(from, "playing"));
        const auto heard = r.wait_for_sound();
        sound_ms = heard ? std::chrono::duration<double, std::milli>(*heard - t0).count() : 10000;
        r.send(audio::Stop{});
    }
    state.counters["worst_seek_answer_ms"] = worst_seek;
    state.counters["stop_answer_ms"] = stop_ms;
    state.counters["local_play_answer_ms"] = play_ms;
    state.counters["local_first_sound_ms"] = sound_ms;
    state.counters["load"] = load_average();
}

void BM_SilentBlocksFake(benchmark::State& s) {
    silent_blocks(s, false);
}
void BM_SilentBlocksNullSink(benchmark::State& s) {
    silent_blocks(s, true);
}
void BM_TransportDuringRenderFake(benchmark::State& s) {
    transport_during_render(s, false);
}
void BM_FirstSoundLongMidiFake(benchmark::State& s) {
    first_sound(s, false);
}
void BM_FirstSoundLongMidiNullSink(benchmark::State& s) {
    first_sound(s, true);
}
BENCHMARK(BM_SilentBlocksFake)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SilentBlocksNullSink)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LongWavGapsNullSink)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LongWavGapsPaplay)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SyncedLoopGapsNullSink)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SyncedLoopChangesNullSink)->Iterations(8)->Unit(benchmark::kSecond);
BENCHMARK(BM_NoteFirstSoundNullSink)->Iterations(8)->Unit(benchmark::kSecond);
BENCHMARK(BM_PitchSliderNullSink)
    ->Arg(5)
    ->Arg(10)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_TempoDragNullSink)
    ->Arg(5)
    ->Arg(10)
    ->Arg(30)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_OneShotAfterAHeldFileNullSink)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SeekUnderStallNullSink)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TransportDuringRenderFake)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_FirstSoundLongMidiFake)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstSoundLongMidiNullSink)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
