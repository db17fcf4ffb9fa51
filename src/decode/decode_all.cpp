/*
 * Drains a decoder into the caller's float list and reports what was kept. Both entry points share
 * one loop, which pulls buffers until the decoder signals its end or the limit in seconds is met;
 * they differ in whether channels past the second are dropped and whether the channel count is
 * handed back. Samples appended before an error stay in the caller's list.
 */
#include "decode/decode_all.hpp"

#include <algorithm>

#include "base/saturating.hpp"
#include "decode/audio_decoder.hpp"

namespace vesk::decode {
namespace {

base::Result<DecodedAudioInfo> decode_into(const std::filesystem::path& path,
                                           std::optional<double> max_seconds,
                                           std::vector<float>& samples, bool keep_two,
                                           std::uint64_t* channels_out) {
    VESK_TRY_ASSIGN(AudioDecoder decoder, open_decoder(path));
    DecodedAudioInfo info;
    info.track_frames = decoder.format().track_frames;
    info.bits_per_sample = decoder.format().bits_per_sample;
    info.channels = decoder.format().channels;
    info.sample_rate = decoder.format().sample_rate;
    std::uint64_t total = 0;
    for (;;) {
        VESK_TRY_ASSIGN(auto buffer, decoder.next());
        if (!buffer)
            break;
        info.channels = buffer->channels;
        info.sample_rate = buffer->sample_rate;
        std::uint64_t frames = buffer->frames;
        std::uint64_t limit = 0;
        if (max_seconds) {
            // Worked out anew from the current buffer's rate: 2.0 seconds at 48000 Hz allow 96000
            // frames.
            limit = base::saturating_cast<std::uint64_t>(static_cast<double>(buffer->sample_rate)
                                                         * *max_seconds);
            // Cuts the buffer that crosses the limit. Comparing with total first keeps the
            // unsigned subtraction from wrapping if a later buffer has a lower rate and so a lower
            // limit.
            frames = std::min(frames, limit > total ? limit - total : 0);
        }
        if (frames > 0) {
            const std::size_t ch = buffer->channels;
            const float* src = buffer->samples.data();
            if (keep_two && ch >= 3) {
                // No reserve per buffer: an exact one would copy the whole list each time.
                for (std::size_t i = 0; i < frames; ++i) {
                    samples.push_back(src[i * ch]);
                    samples.push_back(src[i * ch + 1]);
                }
            } else {
                samples.insert(samples.end(), src, src + frames * ch);
            }
            if (channels_out)
                *channels_out = buffer->channels;
            total += frames;
        }
        if (max_seconds && total >= limit)
            break;
    }
    // A limit of zero seconds also ends here, as an error and not as an empty success.
    if (total == 0)
        return base::fail("no audio frames");
    info.frames = total;
    return info;
}

}  // namespace

base::Result<DecodedAudioInfo> decode_all(const std::filesystem::path& path,
                                          std::optional<double> max_seconds,
                                          std::vector<float>& samples) {
    return decode_into(path, max_seconds, samples, false, nullptr);
}

base::Result<DecodedAudioInfo> decode_stereo(const std::filesystem::path& path,
                                             std::optional<double> max_seconds,
                                             std::vector<float>& samples, std::uint64_t& channels) {
    return decode_into(path, max_seconds, samples, true, &channels);
}

}  // namespace vesk::decode
