/*
 * Turns the mixer's interleaved stereo floats into the values a device takes. write_device_frames
 * picks the sample type from the format and hands the matching converter to one template, which
 * spreads left and right over the device's channels; write_silence covers stretches that have no
 * sound. The conversion path keeps no state and allocates nothing, so the real-time callback can
 * run it.
 */
#include "audio/output_format.hpp"

#include <cmath>
#include <cstring>

#include "base/saturating.hpp"

namespace vesk::audio {

std::string_view sample_format_name(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::I8:
            return "I8";
        case SampleFormat::I16:
            return "I16";
        case SampleFormat::I32:
            return "I32";
        case SampleFormat::I64:
            return "I64";
        case SampleFormat::U8:
            return "U8";
        case SampleFormat::U16:
            return "U16";
        case SampleFormat::U32:
            return "U32";
        case SampleFormat::U64:
            return "U64";
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::F64:
            return "F64";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new format is left out.
    return "unknown";
}

std::size_t sample_format_bytes(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::U8:
            return 1;
        case SampleFormat::I16:
        case SampleFormat::U16:
            return 2;
        case SampleFormat::I32:
        case SampleFormat::U32:
        case SampleFormat::F32:
            return 4;
        case SampleFormat::I64:
        case SampleFormat::U64:
        case SampleFormat::F64:
            return 8;
    }
    return 4;
}

std::vector<OutputDeviceInfo> list_output_devices(OutputDevice& layer) {
    auto devices = layer.output_devices();
    if (!devices)
        return {};
    std::vector<OutputDeviceInfo> out;
    // An entry with an empty name is dropped, since the name is the identifier; the others are
    // moved out of the local list in their order.
    for (auto& d : *devices)
        if (!d.name.empty())
            out.push_back(std::move(d));
    return out;
}

bool is_writable_format(SampleFormat format) noexcept {
    return format == SampleFormat::F32 || format == SampleFormat::I32 || format == SampleFormat::I16
           || format == SampleFormat::U16;
}

std::int16_t to_i16(float x) noexcept {
    // NaN saturates to 0 as well.
    return base::saturating_cast<std::int16_t>(x * 32768.0f);
}

// Scaling by a power of two only shifts the exponent. 1.0 gives 2147483648, one past the range,
// and saturates to 2147483647.
std::int32_t to_i32(float x) noexcept {
    return base::saturating_cast<std::int32_t>(x * 2147483648.0f);
}

// Flipping the top bit shifts the range up by 32768: -32768 becomes 0, 0 becomes 32768 and 32767
// becomes 65535.
std::uint16_t to_u16(float x) noexcept {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(to_i16(x)) ^ 0x8000u);
}

namespace {

// T is deduced from both out and silence, so silence must be passed in exactly the device's sample
// type. channels must not be 0 here; the caller returns early for that.
template <class T, class Convert>
void write_frames(const float* stereo, std::size_t frames, T* out, std::uint16_t channels,
                  T silence, Convert convert) noexcept {
    // The average is taken in float before converting, so two channels at 1.0 stay at 1.0 instead
    // of clipping.
    if (channels == 1) {
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = convert((stereo[2 * i] + stereo[2 * i + 1]) * 0.5f);
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        T* frame = out + i * channels;
        frame[0] = convert(stereo[2 * i]);
        frame[1] = convert(stereo[2 * i + 1]);
        for (std::uint16_t c = 2; c < channels; ++c)
            frame[c] = silence;
    }
}

}  // namespace

void write_device_frames(const float* stereo, std::size_t frames, void* out, std::uint16_t channels,
                         SampleFormat format) noexcept {
    if (channels == 0)
        return;
    switch (format) {
        case SampleFormat::F32:
            write_frames(stereo, frames, static_cast<float*>(out), channels, 0.0f,
                         [](float x) { return x; });
            break;
        case SampleFormat::I32:
            write_frames(stereo, frames, static_cast<std::int32_t*>(out), channels, std::int32_t{0},
                         to_i32);
            break;
        case SampleFormat::I16:
            write_frames(stereo, frames, static_cast<std::int16_t*>(out), channels, std::int16_t{0},
                         to_i16);
            break;
        case SampleFormat::U16:
            write_frames(stereo, frames, static_cast<std::uint16_t*>(out), channels,
                         std::uint16_t{32768}, to_u16);
            break;
        // Other formats leave out untouched, so is_writable_format must list the same four as this
        // switch.
        default:
            break;
    }
}

// samples counts single values, not frames: 480 stereo F32 frames are 960 samples, 3840 bytes.
// Zero bytes are silence for signed integers and floats, while U16 rests at its midpoint.
void write_silence(void* out, std::size_t samples, SampleFormat format) noexcept {
    if (format == SampleFormat::U16) {
        auto* p = static_cast<std::uint16_t*>(out);
        for (std::size_t i = 0; i < samples; ++i)
            p[i] = 32768;
        return;
    }
    std::memset(out, 0, samples * sample_format_bytes(format));
}

}  // namespace vesk::audio
