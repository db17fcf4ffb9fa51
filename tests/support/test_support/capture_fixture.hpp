#pragma once

// Test helpers of the capture module: a take context on a real library file with an
// indexer state that only records what it is asked, an emitter that keeps every
// event, and a scripted capture device whose buffers the test pushes by hand.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_device.hpp"
#include "capture/take_context.hpp"
#include "db/sources.hpp"
#include "indexer/indexer_shared.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::capture::testing {

struct Event {
    std::string name;
    std::string payload;
};

class EventLog {
  public:
    TakeEmitter emitter() {
        return std::make_shared<const std::function<void(std::string_view, std::string)>>(
            [this](std::string_view name, std::string payload) {
                std::lock_guard lock(mu_);
                events_.push_back({std::string(name), std::move(payload)});
            });
    }
    std::vector<Event> all() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<std::string> payloads(std::string_view name) const {
        std::vector<std::string> out;
        for (const Event& e : all())
            if (e.name == name)
                out.push_back(e.payload);
        return out;
    }
    std::size_t count(std::string_view name) const { return payloads(name).size(); }

  private:
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

struct TakesFixture {
    test::TempDir tmp;
    std::shared_ptr<db::Db> db = db::testing::open_test_library(tmp);
    std::shared_ptr<indexer::IndexerShared> indexer = std::make_shared<indexer::IndexerShared>();
    base::Receiver<std::int64_t> jobs;
    std::filesystem::path takes_dir = tmp / "Takes";
    std::int64_t source_id = 0;
    EventLog events;
    std::shared_ptr<std::vector<bool>> dots = std::make_shared<std::vector<bool>>();
    std::shared_ptr<std::mutex> dots_mu = std::make_shared<std::mutex>();

    TakesFixture() {
        auto [tx, rx] = base::make_channel<std::int64_t>();
        indexer->job_tx = std::move(tx);
        jobs = std::move(rx);
        indexer->db = db;
        std::filesystem::create_directories(takes_dir / ".incoming");
        source_id = *db::ensure_takes_source(*db, takes_dir.string());
    }

    TakeContext context() {
        TakeContext c;
        c.takes_dir = takes_dir;
        c.db = db;
        c.indexer = indexer;
        c.emit = events.emitter();
        c.set_recording_dot =
            std::make_shared<const std::function<void(bool)>>([dots = dots, mu = dots_mu](bool on) {
                std::lock_guard lock(*mu);
                dots->push_back(on);
            });
        c.takes_source_id = source_id;
        return c;
    }

    std::vector<bool> dot_calls() const {
        std::lock_guard lock(*dots_mu);
        return *dots;
    }

    std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file())
                out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The capture side of a scripted source: the test delivers buffers and ends it. An
// input or the system output runs through the real stream path (its data callback); an
// application gets the pipes directly, as the per-application capture does.
struct ScriptedSource {
    std::mutex mu;
    std::optional<CaptureSide> side;
    InputDataCallback data;
    InputErrorCallback error;
    std::atomic<int> opened{0};
    std::atomic<int> released{0};

    bool push(const std::vector<float>& samples) {
        std::lock_guard lock(mu);
        if (data) {
            data(samples.data(), samples.size());
            return true;
        }
        if (!side)
            return false;
        side->deliver(samples);
        return true;
    }
    // The source goes away: a device reports it gone, an application capture stores
    // its reason (or none); then the capture side lets go of its pipes.
    void lose(std::optional<std::string> reason) {
        std::lock_guard lock(mu);
        if (error)
            error(true, "gone");
        else if (side && reason)
            set_stream_end(*side->end, *reason);
        data = nullptr;
        error = nullptr;
        side.reset();
    }
    void release() {
        std::lock_guard lock(mu);
        data = nullptr;
        error = nullptr;
        side.reset();
        ++released;
    }
};

class ScriptedRunning final : public CaptureInputStream {
  public:
    explicit ScriptedRunning(std::shared_ptr<ScriptedSource> source) : source_(std::move(source)) {}
    ~ScriptedRunning() override { source_->release(); }
    base::Result<> start() override { return {}; }

  private:
    std::shared_ptr<ScriptedSource> source_;
};

// Every source kind opens the scripted source as float at `rate` with `channels`;
// the inputs named in `inputs` exist, others are not connected.
class ScriptedDevice final : public CaptureDevice {
  public:
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::vector<std::string> inputs{"Mic (USB Audio)"};
    std::uint32_t rate = 1000;
    std::uint16_t channels = 1;
    std::atomic<bool> never_reply{false};

    base::Result<std::vector<std::string>> input_devices() override { return inputs; }
    std::optional<std::string> default_input_device() override { return inputs.front(); }
    base::Result<audio::StreamConfig> default_input_config(const std::string&) override {
        return audio::StreamConfig{rate, channels, audio::SampleFormat::F32};
    }
    std::optional<std::string> default_output_device() override { return "out"; }
    base::Result<audio::StreamConfig> default_output_config(const std::string&) override {
        return audio::StreamConfig{rate, channels, audio::SampleFormat::F32};
    }
    base::Result<std::unique_ptr<CaptureInputStream>> build_input_stream(
        const std::string&, bool, const audio::StreamConfig&, InputDataCallback data,
        InputErrorCallback error) override {
        {
            std::lock_guard lock(source->mu);
            source->data = std::move(data);
            source->error = std::move(error);
        }
        ++source->opened;
        return std::unique_ptr<CaptureInputStream>(new ScriptedRunning(source));
    }
    AppCaptureSupport app_capture_support() override { return {true, std::nullopt}; }
    OpenResult start_app_capture(std::uint32_t, const std::string& name,
                                 CaptureSide side) override {
        if (never_reply) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return ArmNotice{"late", std::nullopt};
        }
        {
            std::lock_guard lock(source->mu);
            source->side = std::move(side);
        }
        ++source->opened;
        return CaptureStream{name, std::make_unique<ScriptedRunning>(source), rate, 2};
    }
    base::Result<std::vector<AudioApp>> list_audio_apps() override {
        return std::vector<AudioApp>{};
    }
};

}  // namespace vesk::capture::testing
