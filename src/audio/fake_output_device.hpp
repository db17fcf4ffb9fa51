#pragma once
// audio/fake_output_device.hpp: an OutputDevice without hardware. Nothing plays by
// itself: the test (or benchmark) pulls the running stream block by block with pull(),
// which calls the data callback on the pulling thread, so every frame is exact and
// repeatable. Failures are injected by hand. Thread-safe.
//
// By default nothing is queued: what a pull renders is what is heard. With a queue depth
// the stream keeps that many frames rendered ahead of what is pulled, as a device with a
// deep buffer does, and replace_queued() drops what the rewind callback steps back over
// (rendered again by the next pull). With a replace write set, a replace steps back to
// `lead` frames after what is pulled and renders `frames` at once, unable to wait, as the
// PulseAudio layer writes the start of the queue again. What is pulled is the stream's
// read index: a replace lands where audio/queue_point.hpp puts it, and frames a replace
// would write before that index are lost, as a server loses them. The stream's clock may
// lag that index after a start, or the stream may not report it at all.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/output_device.hpp"

namespace vesk::audio {

class FakeOutputDevice final : public OutputDevice {
  public:
    struct Device {
        std::string name;
        StreamConfig config;
        std::optional<std::string> config_error;  // default_output_config fails with it
        std::string description;
    };

    FakeOutputDevice(std::vector<Device> devices, std::optional<std::string> default_device);
    ~FakeOutputDevice() override;

    base::Result<std::vector<OutputDeviceInfo>> output_devices() override;
    std::optional<std::string> default_output_device() override;
    base::Result<StreamConfig> default_output_config(const std::string& device) override;
    base::Result<std::unique_ptr<OutputStream>> build_output_stream(const std::string& device,
                                                                    const StreamConfig& config,
                                                                    DataCallback data,
                                                                    RewindCallback rewind,
                                                                    ErrorCallback error) override;

    // Failure injection and device changes.
    void set_devices(std::vector<Device> devices, std::optional<std::string> default_device);
    void fail_listing(bool fail);
    void fail_build(std::optional<std::string> text);
    void fail_start(std::optional<std::string> text);
    // Frames of the stream's queue kept rendered ahead of what is pulled (0: none).
    void set_queue_frames(std::size_t frames);
    // A replace renders `frames` at once from `lead` frames after what is pulled (0: it
    // leaves the whole queue to the next pull).
    void set_replace_write(std::size_t frames, std::size_t lead);
    // A stream that starts takes `taken` frames at once (pulled, unheard by the test);
    // its clock stands at its first frame until `clock_lag` frames are pulled (0: it
    // says what is pulled); without `reports` it never says where it reads.
    void set_start_timing(std::size_t taken, std::size_t clock_lag, bool reports);

    // The running stream, if any.
    bool stream_running() const;
    std::size_t streams_built() const;
    // How often the running stream was asked to replace its queue.
    std::size_t queue_replacements() const;
    std::optional<std::string> stream_device() const;
    std::optional<StreamConfig> stream_config() const;

    // Calls the running stream's data callback for `frames` frames and returns the
    // raw buffer (frames x channels values of the stream's format). Empty when no
    // stream runs.
    std::vector<unsigned char> pull_raw(std::size_t frames);
    // As pull_raw for an F32 stream, as floats.
    std::vector<float> pull(std::size_t frames);
    // Calls the running stream's error callback; false when no stream runs.
    bool raise_error(const std::string& text);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace vesk::audio
