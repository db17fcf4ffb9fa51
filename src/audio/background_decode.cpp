#include "audio/background_decode.hpp"

#include <algorithm>
#include <cmath>

#include "base/diagnostics.hpp"
#include "base/saturating.hpp"
#include "base/spawn.hpp"
#include "decode/audio_decoder.hpp"
#include "dsp/loaded_audio.hpp"
#include "dsp/stream_rate_convert.hpp"

namespace vesk::audio {
namespace {

// Decoded buffers to stereo at the device rate, written into the allocated frames.
struct Writer {
    std::shared_ptr<DecodedAudio> audio;
    std::optional<dsp::StreamRateConverter> converter;  // when the file's rate differs
    std::uint64_t input_limit = 0;  // input frames the whole-file loader would take
    std::uint64_t input = 0;        // input frames taken
    std::uint64_t written = 0;      // output frames written
    bool overflow = false;          // more frames came than were allocated
    dsp::StereoChannels split, converted;

    std::uint64_t capacity() const { return audio->filled_frames; }

    void write(const float* l, const float* r, std::size_t stride, std::uint64_t n) {
        const std::uint64_t fit = std::min(n, capacity() - written);
        float* dst = audio->filled.get() + 2 * written;
        for (std::uint64_t i = 0; i < fit; ++i) {
            dst[2 * i] = l[i * stride];
            dst[2 * i + 1] = r[i * stride];
        }
        written += fit;
        overflow = overflow || fit < n;
    }

    // False when the decode must end here (an error, or the input limit reached).
    base::Result<bool> put(const decode::AudioBuffer& b) {
        std::uint64_t n = std::min<std::uint64_t>(b.frames, input_limit - input);
        input += n;
        const std::size_t ch = b.channels;
        const float* l = b.samples.data();
        const float* r = ch >= 2 ? l + 1 : l;
        if (!converter) {
            write(l, r, ch, n);
        } else {
            split.left.resize(n);
            split.right.resize(n);
            for (std::uint64_t i = 0; i < n; ++i) {
                split.left[i] = l[i * ch];
                split.right[i] = r[i * ch];
            }
            VESK_TRY(converter->push(split.left.data(), split.right.data(), n, converted));
            write(converted.left.data(), converted.right.data(), 1, converted.left.size());
        }
        return input < input_limit && !overflow;
    }

    base::Result<void> finish() {
        if (converter) {
            VESK_TRY(converter->finish(converted));
            write(converted.left.data(), converted.right.data(), 1, converted.left.size());
        }
        return {};
    }
};

void decode_rest(decode::AudioDecoder decoder, Writer w, std::uint64_t declared_input, bool more) {
    DecodeProgress& p = *w.audio->progress;
    while (more && !p.cancel.load(std::memory_order_relaxed)) {
        auto buffer = decoder.next();
        if (!buffer) {
            base::diag("decoding stopped early: ", buffer.error().message);
            finish_decode(p, false);
            return;
        }
        if (!*buffer)
            break;
        if ((*buffer)->sample_rate != decoder.format().sample_rate) {
            finish_decode(p, false);
            return;
        }
        auto put = w.put(**buffer);
        if (!put) {
            base::diag("decoding stopped early: ", put.error().message);
            finish_decode(p, false);
            return;
        }
        more = *put;
        publish_frames(p, w.written);
    }
    const bool cancelled = p.cancel.load(std::memory_order_relaxed);
    if (!cancelled && !w.finish()) {
        finish_decode(p, false);
        return;
    }
    publish_frames(p, w.written);
    // Exact when the file was as long as it declared (or longer than the load limit).
    finish_decode(
        p, !cancelled && !w.overflow && w.input == declared_input && w.written == w.capacity());
}

}  // namespace

base::Result<std::optional<BackgroundDecode>> start_background_decode(
    const std::filesystem::path& path, std::uint32_t rate) {
    VESK_TRY_ASSIGN(decode::AudioDecoder decoder, decode::open_decoder(path));
    const decode::AudioFormat& f = decoder.format();
    const std::uint32_t file_rate = f.sample_rate;
    if (!f.track_frames
        || static_cast<double>(*f.track_frames) <= kDecodeBehindFromSeconds * file_rate)
        return std::optional<BackgroundDecode>();
    const std::uint64_t limit =
        base::saturating_cast<std::uint64_t>(static_cast<double>(file_rate) * dsp::kMaxLoadSeconds);
    const std::uint64_t declared_input = std::min(*f.track_frames, limit);
    // The converter's own output length for that input.
    const auto capacity = static_cast<std::uint64_t>(
        std::round(static_cast<double>(declared_input) * rate / file_rate));

    Writer w;
    w.input_limit = limit;
    if (file_rate != rate) {
        VESK_TRY_ASSIGN(auto converter, dsp::StreamRateConverter::create(file_rate, rate));
        w.converter.emplace(std::move(converter));
    }
    w.audio = std::make_shared<DecodedAudio>();
    w.audio->filled.reset(new float[2 * capacity]);
    w.audio->filled_frames = capacity;
    w.audio->sample_rate = rate;
    w.audio->progress = std::make_shared<DecodeProgress>();

    // Up to the first output frames on this thread: their errors are the play's errors.
    bool more = true;
    while (w.written == 0 && more) {
        VESK_TRY_ASSIGN(auto buffer, decoder.next());
        if (!buffer) {
            if (w.input == 0)
                return base::fail("no audio frames");
            break;
        }
        if (buffer->sample_rate != file_rate)
            return std::optional<BackgroundDecode>();
        VESK_TRY_ASSIGN(more, w.put(*buffer));
    }
    DecodeProgress& p = *w.audio->progress;
    publish_frames(p, w.written);
    std::shared_ptr<const DecodedAudio> shared = w.audio;
    auto thread = base::spawn_named("vesk-decode", [decoder = std::move(decoder), w = std::move(w),
                                                    declared_input, more]() mutable {
        decode_rest(std::move(decoder), std::move(w), declared_input, more);
    });
    if (!thread) {
        // Plays what is there; the next play decodes the file again.
        finish_decode(p, false);
        return std::optional<BackgroundDecode>(BackgroundDecode{std::move(shared), {}});
    }
    return std::optional<BackgroundDecode>(BackgroundDecode{std::move(shared), std::move(*thread)});
}

}  // namespace vesk::audio
