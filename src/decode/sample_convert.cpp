/*
 * Turns a decoded frame, packed or planar, into interleaved floats at full scale 1.0.
 * convert_to_float sizes the output and picks the sample type from the frame's format; convert
 * then walks the planes and passes each sample through the to_float specialization for that type.
 */
#include "decode/sample_convert.hpp"

#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace vesk::decode {
namespace {

template <class T>
float to_float(T v);
template <>
float to_float(std::uint8_t v) {
    // The midpoint 128 is silence: 0 gives -1.0 and 255 gives 127/128.
    return static_cast<float>(static_cast<int>(v) - 128) * (1.0f / 128.0f);
}
template <>
float to_float(std::int16_t v) {
    return static_cast<float>(v) * (1.0f / 32768.0f);
}
template <>
float to_float(std::int32_t v) {
    // A float holds only 24 significant bits, so the scaling is done in double, where it is exact,
    // and the cast rounds once.
    return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
}
template <>
float to_float(std::int64_t v) {
    return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
}
template <>
float to_float(float v) {
    return v;
}
template <>
float to_float(double v) {
    return static_cast<float>(v);
}

// A 24-bit value in the low three bytes, moved into the high ones.
struct Low24 {
    std::int32_t v;
};
template <>
float to_float(Low24 v) {
    // The unsigned shift drops the top byte and puts bit 23 in the sign: 0x00800000 becomes
    // 0x80000000, which is -1.0.
    return to_float(static_cast<std::int32_t>(static_cast<std::uint32_t>(v.v) << 8));
}

// Stored is the type in the frame's memory, T the one that selects to_float; they differ only for
// Low24.
template <class T, class Stored = T>
void convert(const AVFrame& frame, int channels, bool planar, float* out) {
    const auto n = static_cast<std::size_t>(frame.nb_samples);
    const auto ch = static_cast<std::size_t>(channels);
    if (planar) {
        for (std::size_t c = 0; c < ch; ++c) {
            const auto* src = reinterpret_cast<const Stored*>(frame.extended_data[c]);
            for (std::size_t i = 0; i < n; ++i)
                out[i * ch + c] = to_float<T>(T{src[i]});
        }
    } else {
        const auto* src = reinterpret_cast<const Stored*>(frame.extended_data[0]);
        for (std::size_t i = 0; i < n * ch; ++i)
            out[i] = to_float<T>(T{src[i]});
    }
}

}  // namespace

bool convert_to_float(const AVFrame& frame, int channels, std::vector<float>& out,
                      Int32Samples int32) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    out.resize(static_cast<std::size_t>(frame.nb_samples) * static_cast<std::size_t>(channels));
    // A frame without samples succeeds before its format is looked at.
    if (out.empty())
        return true;
    float* dst = out.data();
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            convert<std::uint8_t>(frame, channels, planar, dst);
            return true;
        case AV_SAMPLE_FMT_S16:
            convert<std::int16_t>(frame, channels, planar, dst);
            return true;
        case AV_SAMPLE_FMT_S32:
            if (int32 == Int32Samples::low_24)
                convert<Low24, std::int32_t>(frame, channels, planar, dst);
            else
                convert<std::int32_t>(frame, channels, planar, dst);
            return true;
        case AV_SAMPLE_FMT_S64:
            convert<std::int64_t>(frame, channels, planar, dst);
            return true;
        case AV_SAMPLE_FMT_FLT:
            convert<float>(frame, channels, planar, dst);
            return true;
        case AV_SAMPLE_FMT_DBL:
            convert<double>(frame, channels, planar, dst);
            return true;
        default:
            // By now out has its new size, but it holds no samples of this frame.
            return false;
    }
}

}  // namespace vesk::decode
