/*
 * Turns one interleaved device buffer into float samples of the selected channels. The call
 * operator takes a free buffer from the capture side, picks the conversion for the device format,
 * and sends the filled buffer on. When no free buffer is at hand the device data is dropped,
 * because this runs on the audio callback.
 */
#include "capture/take_input_callback.hpp"

#include <cstring>

namespace vesk::capture {
namespace {

using audio::SampleFormat;

// Keeps the samples interleaved, in the order of `selection`. Each index must be below `channels`,
// or the read reaches into the next frame.
template <class T, class Convert>
void append_selected(const void* data, std::size_t frames, std::size_t channels,
                     const std::vector<std::uint16_t>& selection, SampleBuffer& out,
                     Convert convert) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::uint16_t index : selection) {
            T value;
            // memcpy reads the sample without assuming that `data` is aligned for T.
            std::memcpy(&value, bytes + (f * channels + index) * sizeof(T), sizeof(T));
            out.push_back(convert(value));
        }
    }
}

}  // namespace

bool capture_format_supported(SampleFormat format) {
    return format == SampleFormat::F32 || format == SampleFormat::I32 || format == SampleFormat::I16
           || format == SampleFormat::U16;
}

void TakeInputFeed::operator()(const void* data, std::size_t samples) {
    auto buffer = side.take_free();
    if (!buffer)
        return;
    // A channel count of 0 is taken as 1 to avoid dividing by zero below.
    const std::size_t channels = device_channels == 0 ? 1 : device_channels;
    // Null data gives 0 frames, so an empty buffer is still sent; a partial frame at the end is
    // left out.
    const std::size_t frames = data ? samples / channels : 0;
    switch (format) {
        case SampleFormat::F32:
            append_selected<float>(data, frames, channels, selection, *buffer,
                                   [](float x) { return x; });
            break;
        case SampleFormat::I32:
            // The factor is 2 to the power of -31, mapping the lowest value to -1.0.
            append_selected<std::int32_t>(
                data, frames, channels, selection, *buffer,
                [](std::int32_t x) { return static_cast<float>(x) * 4.656612873077393e-10f; });
            break;
        case SampleFormat::I16:
            append_selected<std::int16_t>(
                data, frames, channels, selection, *buffer,
                [](std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); });
            break;
        case SampleFormat::U16:
            append_selected<std::uint16_t>(
                data, frames, channels, selection, *buffer, [](std::uint16_t x) {
                    // Unsigned samples are centred on 32768: 0 becomes -1.0 and 32768 becomes 0.0.
                    // The subtraction is done in int so it can go negative.
                    return static_cast<float>(static_cast<int>(x) - 32768) * (1.0f / 32768.0f);
                });
            break;
        default:
            break;
    }
    side.send_full(std::move(*buffer));
}

}  // namespace vesk::capture
