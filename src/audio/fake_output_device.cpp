#include "audio/fake_output_device.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/queue_point.hpp"

namespace vesk::audio {

struct FakeOutputDevice::State {
    mutable std::mutex mu;  // guards the members below
    std::vector<Device> devices;
    std::optional<std::string> default_device;
    bool fail_listing = false;
    std::optional<std::string> fail_build;
    std::optional<std::string> fail_start;
    std::size_t built = 0;
    std::size_t queue_frames = 0;
    std::size_t replacements = 0;
    // Read without `mu`, as a device answers them lock-free.
    std::atomic<std::size_t> replace_write{0};
    std::atomic<std::size_t> replace_lead{0};
    // Frames a replace stepped the source back to before what was pulled: the next
    // render's first frames, which come too late to be heard.
    std::size_t lost = 0;
    // Frames the device takes as soon as a stream starts, unheard by the test.
    std::size_t taken_at_start = 0;

    // Where the running stream's queue stands; read without `mu`, as a device answers
    // it without waiting for its callback.
    mutable std::mutex timing_mu;  // guards the four below; held for no call
    std::uint64_t pulled = 0;      // frames pulled since the stream started: its read index
    std::size_t queued_frames = 0;
    // After a start, the clock stands at the first frame until this many are pulled.
    std::size_t clock_lag = 0;
    // Whether the stream reports where it reads (else all written counts as taken).
    bool reports = true;

    QueueTiming timing() const {
        std::lock_guard lock(timing_mu);
        QueueTiming t;
        t.written = pulled + queued_frames;
        if (reports) {
            t.taken = pulled;
            t.clock = pulled < clock_lag ? 0 : pulled;
        }
        return t;
    }
    // Pulls `frames` of the running stream; the caller holds `mu`.
    std::vector<unsigned char> pull_locked(std::size_t frames);
    // Renders the lost frames and drops them; the caller holds `mu`.
    void drop_lost() {
        if (lost == 0)
            return;
        const std::size_t frame_bytes =
            running_config.channels * sample_format_bytes(running_config.format);
        std::vector<unsigned char> late(lost * frame_bytes);
        data(late.data(), lost * running_config.channels, false);
        lost = 0;
    }

    void note_queue(std::size_t frames_pulled, std::size_t frames_queued) {
        std::lock_guard lock(timing_mu);
        pulled += frames_pulled;
        queued_frames = frames_queued;
    }

    // The running stream: set by start(), cleared when that stream goes.
    const void* running = nullptr;
    std::string running_device;
    StreamConfig running_config;
    DataCallback data;
    RewindCallback rewind;
    ErrorCallback error;
    // Rendered and not yet pulled, in the stream's format.
    std::vector<unsigned char> queued;
};

namespace {

class FakeStream final : public OutputStream {
  public:
    FakeStream(std::shared_ptr<FakeOutputDevice::State> state, std::string device,
               StreamConfig config, DataCallback data, RewindCallback rewind, ErrorCallback error)
        : state_(std::move(state)),
          device_(std::move(device)),
          config_(config),
          data_(std::move(data)),
          rewind_(std::move(rewind)),
          error_(std::move(error)) {}

    ~FakeStream() override {
        std::lock_guard lock(state_->mu);
        if (state_->running == this) {
            state_->running = nullptr;
            state_->data = nullptr;
            state_->rewind = nullptr;
            state_->error = nullptr;
            state_->queued.clear();
        }
    }

    base::Result<> start() override {
        std::lock_guard lock(state_->mu);
        if (state_->fail_start)
            return base::fail(*state_->fail_start);
        state_->running = this;
        state_->running_device = device_;
        state_->running_config = config_;
        state_->data = data_;
        state_->rewind = rewind_;
        state_->error = error_;
        state_->queued.clear();
        state_->lost = 0;
        {
            std::lock_guard timing(state_->timing_mu);
            state_->pulled = 0;
            state_->queued_frames = 0;
        }
        if (state_->taken_at_start > 0)
            (void)state_->pull_locked(state_->taken_at_start);
        return {};
    }

    void replace_queued() override {
        std::lock_guard lock(state_->mu);
        if (state_->running != this || !state_->rewind)
            return;
        ++state_->replacements;
        const std::size_t frame_bytes = config_.channels * sample_format_bytes(config_.format);
        std::vector<unsigned char>& queued = state_->queued;
        const QueueTiming timing = state_->timing();
        const std::uint64_t from = queue_point(timing, state_->replace_lead).replace_from;
        const std::size_t back = state_->rewind(static_cast<std::size_t>(timing.written - from));
        // What was pulled is gone: frames stepped back to before it are rendered again
        // too late to be heard.
        const std::size_t kept = std::min(back, queued.size() / frame_bytes);
        queued.resize(queued.size() - kept * frame_bytes);
        state_->lost = back - kept;
        const std::size_t write = state_->replace_write;
        if (back > 0 && write > 0) {
            state_->drop_lost();
            const std::size_t had = queued.size();
            queued.resize(had + write * frame_bytes);
            state_->data(queued.data() + had, write * config_.channels, false);
        }
        state_->note_queue(0, queued.size() / frame_bytes);
    }

    std::size_t queued_frames() const override {
        const QueueTiming t = state_->timing();
        return static_cast<std::size_t>(queue_point(t, state_->replace_lead).queued(t));
    }
    std::size_t replace_lead_frames() const override {
        return static_cast<std::size_t>(queue_point(state_->timing(), state_->replace_lead).lead());
    }
    std::size_t replace_write_frames() const override { return state_->replace_write; }

  private:
    std::shared_ptr<FakeOutputDevice::State> state_;
    std::string device_;
    StreamConfig config_;
    DataCallback data_;
    RewindCallback rewind_;
    ErrorCallback error_;
};

}  // namespace

FakeOutputDevice::FakeOutputDevice(std::vector<Device> devices,
                                   std::optional<std::string> default_device)
    : state_(std::make_shared<State>()) {
    state_->devices = std::move(devices);
    state_->default_device = std::move(default_device);
}

FakeOutputDevice::~FakeOutputDevice() = default;

base::Result<std::vector<OutputDeviceInfo>> FakeOutputDevice::output_devices() {
    std::lock_guard lock(state_->mu);
    if (state_->fail_listing)
        return base::fail("device list unavailable");
    std::vector<OutputDeviceInfo> out;
    for (const auto& d : state_->devices)
        out.push_back({d.name, d.description.empty() ? d.name : d.description});
    return out;
}

std::optional<std::string> FakeOutputDevice::default_output_device() {
    std::lock_guard lock(state_->mu);
    return state_->default_device;
}

base::Result<StreamConfig> FakeOutputDevice::default_output_config(const std::string& device) {
    std::lock_guard lock(state_->mu);
    for (const auto& d : state_->devices) {
        if (d.name == device) {
            if (d.config_error)
                return base::fail(*d.config_error);
            return d.config;
        }
    }
    return base::fail("no such device: " + device);
}

base::Result<std::unique_ptr<OutputStream>> FakeOutputDevice::build_output_stream(
    const std::string& device, const StreamConfig& config, DataCallback data, RewindCallback rewind,
    ErrorCallback error) {
    std::lock_guard lock(state_->mu);
    if (state_->fail_build)
        return base::fail(*state_->fail_build);
    ++state_->built;
    return std::unique_ptr<OutputStream>(new FakeStream(state_, device, config, std::move(data),
                                                        std::move(rewind), std::move(error)));
}

void FakeOutputDevice::set_devices(std::vector<Device> devices,
                                   std::optional<std::string> default_device) {
    std::lock_guard lock(state_->mu);
    state_->devices = std::move(devices);
    state_->default_device = std::move(default_device);
}

void FakeOutputDevice::fail_listing(bool fail) {
    std::lock_guard lock(state_->mu);
    state_->fail_listing = fail;
}

void FakeOutputDevice::fail_build(std::optional<std::string> text) {
    std::lock_guard lock(state_->mu);
    state_->fail_build = std::move(text);
}

void FakeOutputDevice::fail_start(std::optional<std::string> text) {
    std::lock_guard lock(state_->mu);
    state_->fail_start = std::move(text);
}

void FakeOutputDevice::set_queue_frames(std::size_t frames) {
    std::lock_guard lock(state_->mu);
    state_->queue_frames = frames;
}

void FakeOutputDevice::set_start_timing(std::size_t taken, std::size_t clock_lag, bool reports) {
    std::lock_guard lock(state_->mu);
    state_->taken_at_start = taken;
    std::lock_guard timing(state_->timing_mu);
    state_->clock_lag = clock_lag;
    state_->reports = reports;
}

void FakeOutputDevice::set_replace_write(std::size_t frames, std::size_t lead) {
    std::lock_guard lock(state_->mu);
    state_->replace_write = frames;
    state_->replace_lead = lead;
}

bool FakeOutputDevice::stream_running() const {
    std::lock_guard lock(state_->mu);
    return state_->running != nullptr;
}

std::size_t FakeOutputDevice::streams_built() const {
    std::lock_guard lock(state_->mu);
    return state_->built;
}

std::size_t FakeOutputDevice::queue_replacements() const {
    std::lock_guard lock(state_->mu);
    return state_->replacements;
}

std::optional<std::string> FakeOutputDevice::stream_device() const {
    std::lock_guard lock(state_->mu);
    if (!state_->running)
        return std::nullopt;
    return state_->running_device;
}

std::optional<StreamConfig> FakeOutputDevice::stream_config() const {
    std::lock_guard lock(state_->mu);
    if (!state_->running)
        return std::nullopt;
    return state_->running_config;
}

std::vector<unsigned char> FakeOutputDevice::State::pull_locked(std::size_t frames) {
    const StreamConfig& config = running_config;
    const std::size_t frame_bytes = config.channels * sample_format_bytes(config.format);
    // Rendered up to the queue's depth past the frames pulled, then taken from its front.
    drop_lost();
    const std::size_t wanted = (frames + queue_frames) * frame_bytes;
    if (queued.size() < wanted) {
        const std::size_t had = queued.size();
        queued.resize(wanted);
        const std::size_t samples = (wanted - had) / frame_bytes * config.channels;
        // With a queue, the block is put off while the engine holds the mixer or a voice's
        // audio is not there yet: asked again, as the device's next request, for up to two
        // seconds (a loaded machine's threads may take that long); the last try takes what
        // it gets.
        const bool deep = queue_frames > 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (int tries = 0;; ++tries) {
            const bool can_wait = deep && std::chrono::steady_clock::now() < until;
            if (data(queued.data() + had, samples, can_wait) != Filled::Nothing)
                break;
            if (tries < 1000)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    std::vector<unsigned char> buffer(
        queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
    queued.erase(queued.begin(),
                 queued.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
    note_queue(frames, queued.size() / frame_bytes);
    return buffer;
}

std::vector<unsigned char> FakeOutputDevice::pull_raw(std::size_t frames) {
    // The lock is held during the callback, as a real layer keeps its stream alive
    // while it runs one; destroying the stream waits for it.
    std::lock_guard lock(state_->mu);
    if (!state_->running || !state_->data)
        return {};
    return state_->pull_locked(frames);
}

std::vector<float> FakeOutputDevice::pull(std::size_t frames) {
    const auto raw = pull_raw(frames);
    std::vector<float> out(raw.size() / sizeof(float));
    if (!raw.empty())
        std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
    return out;
}

bool FakeOutputDevice::raise_error(const std::string& text) {
    ErrorCallback error;
    {
        std::lock_guard lock(state_->mu);
        if (!state_->running)
            return false;
        error = state_->error;
    }
    if (error)
        error(text);
    return true;
}

}  // namespace vesk::audio
