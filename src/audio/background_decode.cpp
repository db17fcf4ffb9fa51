#include "audio/background_decode.hpp"

#include <algorithm>

#include "base/diagnostics.hpp"
#include "base/saturating.hpp"
#include "base/spawn.hpp"
#include "decode/audio_decoder.hpp"
#include "dsp/loaded_audio.hpp"

namespace vesk::audio {
namespace {

// Appends one buffer as stereo (mono on both sides, channels after the second dropped);
// false when it would pass the allocated length, which then holds what fitted.
bool append(const decode::AudioBuffer& b, DecodedAudio& audio, std::uint64_t& written) {
    const std::uint64_t capacity = audio.samples.size() / 2;
    const std::uint64_t n = std::min<std::uint64_t>(b.frames, capacity - written);
    const std::size_t ch = b.channels;
    const float* src = b.samples.data();
    float* dst = audio.samples.data() + 2 * written;
    for (std::uint64_t i = 0; i < n; ++i) {
        const float l = src[i * ch];
        dst[2 * i] = l;
        dst[2 * i + 1] = ch >= 2 ? src[i * ch + 1] : l;
    }
    written += n;
    return n == b.frames;
}

void decode_rest(decode::AudioDecoder decoder, std::shared_ptr<DecodedAudio> audio,
                 std::uint64_t written, std::uint64_t declared) {
    DecodeProgress& p = *audio->progress;
    const std::uint64_t capacity = audio->samples.size() / 2;
    bool fits = true;
    while (written < capacity && !p.cancel.load(std::memory_order_relaxed)) {
        auto buffer = decoder.next();
        if (!buffer) {
            base::diag("decoding stopped early: ", buffer.error().message);
            finish_decode(p, false);
            return;
        }
        if (!*buffer)
            break;
        if ((*buffer)->sample_rate != audio->sample_rate) {
            finish_decode(p, false);
            return;
        }
        fits = append(**buffer, *audio, written);
        publish_frames(p, written);
    }
    // Past the load limit the whole-file loader stops too; a longer file than declared
    // is decoded again in one piece.
    const bool at_limit = capacity < declared;
    finish_decode(
        p, written == capacity && (fits || at_limit) && !p.cancel.load(std::memory_order_relaxed));
}

}  // namespace

base::Result<std::optional<BackgroundDecode>> start_background_decode(
    const std::filesystem::path& path, std::uint32_t rate) {
    VESK_TRY_ASSIGN(decode::AudioDecoder decoder, decode::open_decoder(path));
    const decode::AudioFormat& f = decoder.format();
    if (!f.track_frames || f.sample_rate != rate
        || static_cast<double>(*f.track_frames) <= kDecodeBehindFromSeconds * rate)
        return std::optional<BackgroundDecode>();
    const std::uint64_t limit =
        base::saturating_cast<std::uint64_t>(static_cast<double>(rate) * dsp::kMaxLoadSeconds);
    const std::uint64_t declared = *f.track_frames;
    const std::uint64_t capacity = std::min(declared, limit);

    // The first buffer with frames, on this thread: its errors are the play's errors.
    std::optional<decode::AudioBuffer> first;
    for (;;) {
        VESK_TRY_ASSIGN(first, decoder.next());
        if (!first)
            return base::fail("no audio frames");
        if (first->frames > 0)
            break;
    }
    if (first->sample_rate != rate)
        return std::optional<BackgroundDecode>();

    auto audio = std::make_shared<DecodedAudio>();
    audio->samples.assign(2 * capacity, 0.0f);
    audio->sample_rate = rate;
    audio->progress = std::make_shared<DecodeProgress>();
    std::uint64_t written = 0;
    const bool fits = append(*first, *audio, written);
    publish_frames(*audio->progress, written);
    if (!fits || written == capacity) {
        finish_decode(*audio->progress, written == capacity && (fits || capacity < declared));
        return std::optional<BackgroundDecode>(BackgroundDecode{std::move(audio), {}});
    }

    std::shared_ptr<const DecodedAudio> shared = audio;
    auto thread = base::spawn_named(
        "vesk-decode",
        [decoder = std::move(decoder), audio = std::move(audio), written, declared]() mutable {
            decode_rest(std::move(decoder), std::move(audio), written, declared);
        });
    if (!thread) {
        // Plays what is there; the next play decodes the file again.
        finish_decode(*shared->progress, false);
        return std::optional<BackgroundDecode>(BackgroundDecode{std::move(shared), {}});
    }
    return std::optional<BackgroundDecode>(BackgroundDecode{std::move(shared), std::move(*thread)});
}

}  // namespace vesk::audio
