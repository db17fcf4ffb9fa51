/*
 * Turns decoded audio of any channel count into interleaved stereo, optionally at another rate.
 * Loading first decodes into one buffer, then hands it to the shaping step together with the
 * channel count and rate the decoder reported. That step copies directly when the rate already
 * fits, and otherwise goes through two channel buffers, the form the rate converter takes.
 */
#include "dsp/loaded_audio.hpp"

#include <algorithm>

#include "decode/decode_all.hpp"
#include "dsp/interleave.hpp"
#include "dsp/rate_convert.hpp"

namespace vesk::dsp {

base::Result<LoadedAudio> stereo_at_rate(const std::vector<float>& decoded, std::uint64_t channels,
                                         std::uint32_t rate, bool convert,
                                         std::uint32_t target_rate) {
    // A channel count of 0 counts as 1, which keeps the division below defined.
    const std::size_t stride = static_cast<std::size_t>(std::max<std::uint64_t>(channels, 1));
    const std::size_t frames = decoded.size() / stride;
    const std::uint32_t target = convert ? target_rate : rate;

    LoadedAudio out;
    out.sample_rate = target;
    out.channels = channels;
    // Empty input leaves here too, so it succeeds with no samples and never reaches the
    // converter's rate check.
    if (target == rate || frames == 0) {
        // No conversion: interleave the first two channels straight into the result.
        out.samples.resize(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            const float l = decoded[i * stride];
            out.samples[2 * i] = l;
            out.samples[2 * i + 1] = channels >= 2 ? decoded[i * stride + 1] : l;
        }
        return out;
    }
    StereoChannels split{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
        split.left[i] = decoded[i * stride];
        split.right[i] = channels >= 2 ? decoded[i * stride + 1] : split.left[i];
    }
    VESK_TRY_ASSIGN(StereoChannels converted, convert_rate(split, rate, target));
    out.samples = interleave_stereo(converted.left, converted.right);
    return out;
}

base::Result<LoadedAudio> load_audio_resampled(const std::filesystem::path& path, bool convert,
                                               std::uint32_t target_rate) {
    std::vector<float> decoded;
    auto info = decode::decode_all(path, kMaxLoadSeconds, decoded);
    if (!info)
        return base::fail(info.error());
    return stereo_at_rate(decoded, info->channels, info->sample_rate, convert, target_rate);
}

}  // namespace vesk::dsp
