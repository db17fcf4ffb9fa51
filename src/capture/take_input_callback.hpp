#pragma once

// The data callback of a device capture stream: one device buffer in the device's
// sample format becomes one pool buffer of float samples of the selected channels,
// handed to the controller without waiting.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/output_device.hpp"
#include "capture/capture_pipes.hpp"

namespace vesk::capture {

// F32, I32, I16 and U16 convert; other formats are refused before a stream is built.
bool capture_format_supported(audio::SampleFormat format);

struct TakeInputFeed {
    CaptureSide side;
    std::vector<std::uint16_t> selection;  // 0-based device channels, 1 or 2
    std::uint16_t device_channels = 1;
    audio::SampleFormat format = audio::SampleFormat::F32;

    // Real time: a buffer is lost (and counted) rather than waited for.
    void operator()(const void* data, std::size_t samples);
};

}  // namespace vesk::capture
