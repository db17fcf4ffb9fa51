/*
 * Converts a feature vector between floats and its stored little-endian bytes, and picks the pitch
 * profile out of a decoded vector. Encoding and decoding accept any length; the fixed count of 61
 * is enforced only when the profile is read.
 */
#include "records/feature_blob.hpp"

#include <bit>
#include <cmath>

namespace vesk::records {
namespace {

constexpr std::size_t kChromaSlot = 30;
constexpr std::size_t kPitchSlot = 42;  // log2 of the fundamental in Hz
constexpr std::size_t kClaritySlot = 43;
constexpr std::size_t kTonalitySlot = 44;

float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

std::vector<std::uint8_t> encode_feature_blob(std::span<const float> values) {
    std::vector<std::uint8_t> out;
    out.reserve(values.size() * 4);
    for (float v : values) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) {
            // The cast keeps the low 8 bits, so the lowest byte goes first: 1.0f is 0x3f800000 and
            // becomes 00 00 80 3f.
            out.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
    }
    return out;
}

std::vector<float> decode_feature_blob(std::span<const std::uint8_t> bytes) {
    std::vector<float> out;
    out.reserve(bytes.size() / 4);
    // Adding to i rather than subtracting from size() keeps the unsigned arithmetic from wrapping
    // when fewer than 4 bytes are given.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // Each byte is widened before its shift; otherwise it would promote to signed int and a
        // high top byte would reach the sign bit.
        const std::uint32_t bits = static_cast<std::uint32_t>(bytes[i])
                                   | static_cast<std::uint32_t>(bytes[i + 1]) << 8
                                   | static_cast<std::uint32_t>(bytes[i + 2]) << 16
                                   | static_cast<std::uint32_t>(bytes[i + 3]) << 24;
        out.push_back(std::bit_cast<float>(bits));
    }
    return out;
}

std::optional<PitchProfile> read_feature_vector(std::span<const float> values) {
    // This must come before the fixed slot indexes below, which are read without bounds checks.
    if (values.size() != kFeatureCount)
        return std::nullopt;
    PitchProfile p;
    for (std::size_t i = 0; i < 12; ++i) {
        const float c = values[kChromaSlot + i];
        if (!std::isfinite(c))
            return std::nullopt;
        p.chroma[i] = c;
    }
    // The slot holds a base-2 logarithm, so 8.0 gives 256 Hz. NaN or infinity leaves hz empty
    // instead of rejecting the vector.
    if (std::isfinite(values[kPitchSlot]))
        p.hz = std::exp2(values[kPitchSlot]);
    p.clarity = finite_or_zero(values[kClaritySlot]);
    p.tonality = finite_or_zero(values[kTonalitySlot]);
    return p;
}

}  // namespace vesk::records
