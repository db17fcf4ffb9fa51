#include "audio/fake_output_device.hpp"

#include <cstring>

namespace vesk::audio {

struct FakeOutputDevice::State {
    mutable std::mutex mu;  // guards the members below
    std::vector<Device> devices;
    std::optional<std::string> default_device;
    bool fail_listing = false;
    std::optional<std::string> fail_build;
    std::optional<std::string> fail_start;
    std::size_t built = 0;

    // The running stream: set by start(), cleared when that stream goes.
    const void* running = nullptr;
    std::string running_device;
    StreamConfig running_config;
    DataCallback data;
    ErrorCallback error;
};

namespace {

class FakeStream final : public OutputStream {
  public:
    FakeStream(std::shared_ptr<FakeOutputDevice::State> state, std::string device,
               StreamConfig config, DataCallback data, ErrorCallback error)
        : state_(std::move(state)),
          device_(std::move(device)),
          config_(config),
          data_(std::move(data)),
          error_(std::move(error)) {}

    ~FakeStream() override {
        std::lock_guard lock(state_->mu);
        if (state_->running == this) {
            state_->running = nullptr;
            state_->data = nullptr;
            state_->error = nullptr;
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
        state_->error = error_;
        return {};
    }

  private:
    std::shared_ptr<FakeOutputDevice::State> state_;
    std::string device_;
    StreamConfig config_;
    DataCallback data_;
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
    const std::string& device, const StreamConfig& config, DataCallback data, ErrorCallback error) {
    std::lock_guard lock(state_->mu);
    if (state_->fail_build)
        return base::fail(*state_->fail_build);
    ++state_->built;
    return std::unique_ptr<OutputStream>(
        new FakeStream(state_, device, config, std::move(data), std::move(error)));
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

bool FakeOutputDevice::stream_running() const {
    std::lock_guard lock(state_->mu);
    return state_->running != nullptr;
}

std::size_t FakeOutputDevice::streams_built() const {
    std::lock_guard lock(state_->mu);
    return state_->built;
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

std::vector<unsigned char> FakeOutputDevice::pull_raw(std::size_t frames) {
    // The lock is held during the callback, as a real layer keeps its stream alive
    // while it runs one; destroying the stream waits for it.
    std::lock_guard lock(state_->mu);
    if (!state_->running || !state_->data)
        return {};
    const std::size_t samples = frames * state_->running_config.channels;
    std::vector<unsigned char> buffer(samples * sample_format_bytes(state_->running_config.format));
    (void)state_->data(buffer.data(), samples, false);
    return buffer;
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
