#include "audio/background_decode.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>

#include "base/diagnostics.hpp"
#include "base/saturating.hpp"
#include "base/spawn.hpp"
#include "decode/audio_decoder.hpp"
#include "dsp/loaded_audio.hpp"
#include "dsp/stream_rate_convert.hpp"

namespace vesk::audio {
namespace {

// Buffers decoded after a move are taken from this far before the part they fill, so
// the decoder's state (overlaps, bit reservoirs) is that of an uninterrupted decode.
constexpr std::int64_t kDecodeLeadIn = 16384;
// Input frames a converter started part way takes before the frames kept: far more
// than its filter's length, so what it gives matches the whole-file conversion.
constexpr std::uint64_t kConvertLeadIn = 8192;
// Frames the conversion started part way may differ from the whole-file one by.
constexpr float kConvertTolerance = 1e-4f;

void split(const float* l, const float* r, std::size_t stride, std::uint64_t n,
           dsp::StereoChannels& out) {
    out.left.resize(n);
    out.right.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        out.left[i] = l[i * stride];
        out.right[i] = r[i * stride];
    }
}

// Decoded buffers to stereo at the device rate, written into the allocated frames from
// the start. Frames of chunks decoded ahead are already there: they are compared, not
// written again.
struct Writer {
    std::shared_ptr<DecodedAudio> audio;
    std::optional<dsp::StreamRateConverter> converter;  // when the file's rate differs
    std::uint64_t input_limit = 0;  // input frames the whole-file loader would take
    std::uint64_t input = 0;        // input frames taken
    std::uint64_t written = 0;      // output frames written
    bool overflow = false;          // more frames came than were allocated
    bool differs = false;           // a chunk decoded ahead is not what this decode gives
    dsp::StereoChannels split_buffer, converted;

    std::uint64_t capacity() const { return audio->filled_frames; }

    void write(const float* l, const float* r, std::size_t stride, std::uint64_t n) {
        const std::uint64_t fit = std::min(n, capacity() - written);
        float* dst = audio->filled.get();
        const DecodeProgress& p = *audio->progress;
        for (std::uint64_t i = 0; i < fit;) {
            const std::uint64_t at = written + i;
            const std::uint64_t chunk = at / kChunkFrames;
            const std::uint64_t span = std::min(fit - i, (chunk + 1) * kChunkFrames - at);
            if (chunk_published(p, chunk)) {
                const float tolerance = converter ? kConvertTolerance : 0.0f;
                for (std::uint64_t k = 0; k < span; ++k) {
                    differs = differs
                              || std::abs(dst[2 * (at + k)] - l[(i + k) * stride]) > tolerance
                              || std::abs(dst[2 * (at + k) + 1] - r[(i + k) * stride]) > tolerance;
                }
            } else {
                for (std::uint64_t k = 0; k < span; ++k) {
                    dst[2 * (at + k)] = l[(i + k) * stride];
                    dst[2 * (at + k) + 1] = r[(i + k) * stride];
                }
            }
            i += span;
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
            split(l, r, ch, n, split_buffer);
            VESK_TRY(
                converter->push(split_buffer.left.data(), split_buffer.right.data(), n, converted));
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

// A part decoded ahead of the decode from the start, from a chunk on: whole chunks are
// published as they fill, until a published chunk, the end, or another request.
struct Ahead {
    decode::AudioDecoder decoder;
    std::optional<dsp::StreamRateConverter> converter;
    std::uint64_t input_next = 0;   // input frame the next taken frame must be
    std::uint64_t output_next = 0;  // output frame the next converted frame is
    std::uint64_t write_from = 0;   // the first chunk's first frame
    dsp::StereoChannels split_buffer, converted;
};

struct Job {
    std::filesystem::path path;
    decode::AudioDecoder decoder;  // from the start
    Writer w;
    std::uint64_t declared_input = 0;
    std::uint32_t file_rate = 0;
    std::uint32_t channels = 0;
    std::optional<std::int64_t> first_stamp;  // of the first frame; none: no decoding ahead
    std::optional<Ahead> ahead;

    DecodeProgress& progress() { return *w.audio->progress; }
    std::uint32_t rate() const { return w.audio->sample_rate; }

    // Starts decoding ahead from the chunk that holds frame `at` (or from the next one
    // not yet published). Nothing when that is not possible: the voice then waits for
    // the decode from the start.
    void start_ahead(std::uint64_t at) {
        ahead.reset();
        if (!first_stamp)
            return;
        DecodeProgress& p = progress();
        // Two frames before `at` too: the cubic read of a varispeed voice looks back.
        std::uint64_t chunk = (at >= 2 ? at - 2 : 0) / kChunkFrames;
        const std::uint64_t front = (w.written + kChunkFrames - 1) / kChunkFrames;
        chunk = std::max(chunk, front);
        while (chunk < p.chunk_count && chunk_published(p, chunk))
            ++chunk;
        if (chunk >= p.chunk_count || chunk * kChunkFrames >= at + kChunkFrames)
            return;
        const std::uint64_t write_from = chunk * kChunkFrames;
        // The converter starts on an input frame that falls exactly on an output frame.
        std::uint64_t input_from = write_from, output_from = write_from;
        if (w.converter) {
            const std::uint64_t g = std::gcd(file_rate, rate());
            const std::uint64_t in_step = file_rate / g, out_step = rate() / g;
            const std::uint64_t target = write_from * file_rate / rate();
            const std::uint64_t from = target > kConvertLeadIn ? target - kConvertLeadIn : 0;
            input_from = from / in_step * in_step;
            output_from = input_from / in_step * out_step;
        }
        auto opened = decode::open_decoder(path);
        if (!opened || opened->format().sample_rate != file_rate
            || opened->format().channels != channels)
            return;
        const std::int64_t stamp = *first_stamp + static_cast<std::int64_t>(input_from);
        if (!opened->seek(stamp - kDecodeLeadIn))
            return;
        Ahead a{std::move(*opened), std::nullopt, input_from, output_from, write_from, {}, {}};
        if (w.converter) {
            auto converter = dsp::StreamRateConverter::create(file_rate, rate());
            if (!converter)
                return;
            a.converter.emplace(std::move(*converter));
        }
        ahead.emplace(std::move(a));
    }

    // Writes converted frames that start at output frame `a.output_next`; false when
    // the part ends (it met a published chunk or the end of the allocation).
    bool write_ahead(Ahead& a, const float* l, const float* r, std::size_t stride,
                     std::uint64_t n) {
        DecodeProgress& p = progress();
        float* dst = w.audio->filled.get();
        const std::uint64_t end = w.capacity();
        for (std::uint64_t i = 0; i < n; ++i, ++a.output_next) {
            const std::uint64_t at = a.output_next;
            if (at < a.write_from)
                continue;
            if (at >= end)
                return false;
            if (at % kChunkFrames == 0 && chunk_published(p, at / kChunkFrames))
                return false;
            dst[2 * at] = l[i * stride];
            dst[2 * at + 1] = r[i * stride];
            if ((at + 1) % kChunkFrames == 0 || at + 1 == end)
                publish_chunk(p, at / kChunkFrames);
        }
        return a.output_next < end;
    }

    // One buffer of the part decoded ahead.
    void step_ahead() {
        Ahead& a = *ahead;
        auto buffer = a.decoder.next();
        bool more = false;
        if (buffer && *buffer && (*buffer)->stamp && (*buffer)->sample_rate == file_rate) {
            const decode::AudioBuffer& b = **buffer;
            const std::int64_t first = *b.stamp - *first_stamp;
            const std::int64_t skip = static_cast<std::int64_t>(a.input_next) - first;
            // A buffer that starts past the next frame: frames were lost, nothing is sure.
            if (skip >= 0) {
                const auto from = static_cast<std::uint64_t>(
                    std::min<std::int64_t>(skip, static_cast<std::int64_t>(b.frames)));
                std::uint64_t n = b.frames - from;
                n = std::min(n, w.input_limit - std::min(w.input_limit, a.input_next));
                a.input_next += n;
                const std::size_t ch = b.channels;
                const float* l = b.samples.data() + from * ch;
                const float* r = ch >= 2 ? l + 1 : l;
                if (!a.converter) {
                    more = write_ahead(a, l, r, ch, n);
                } else {
                    split(l, r, ch, n, a.split_buffer);
                    more = a.converter
                               ->push(a.split_buffer.left.data(), a.split_buffer.right.data(), n,
                                      a.converted)
                               .has_value()
                           && write_ahead(a, a.converted.left.data(), a.converted.right.data(), 1,
                                          a.converted.left.size());
                }
                more = more && a.input_next < w.input_limit;
            }
        } else if (buffer && !*buffer && a.converter && a.converter->finish(a.converted)) {
            // The end of the file: the converter's last frames.
            write_ahead(a, a.converted.left.data(), a.converted.right.data(), 1,
                        a.converted.left.size());
        }
        if (!more)
            ahead.reset();
    }

    void run(bool more) {
        DecodeProgress& p = progress();
        while (!p.cancel.load(std::memory_order_relaxed)) {
            const std::uint64_t wanted = p.wanted.exchange(kNoRequest, std::memory_order_relaxed);
            if (wanted != kNoRequest && more)
                start_ahead(wanted);
            if (ahead) {
                step_ahead();
                continue;
            }
            if (!more)
                break;
            auto buffer = decoder.next();
            if (!buffer) {
                base::diag("decoding stopped early: ", buffer.error().message);
                finish_decode(p, false);
                return;
            }
            if (!*buffer)
                break;
            if ((*buffer)->sample_rate != file_rate) {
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
        if (w.differs)
            base::diag("decoding ahead gave other frames than decoding from the start");
        // Exact unless frames were lost: the file went on past the declared length (up to
        // the load limit). One that ends sooner (an MP3's declared length counts its
        // padding) has all its frames, as the whole-file loader gives them.
        finish_decode(p, !cancelled && !w.overflow && !w.differs && w.input <= declared_input);
    }
};

}  // namespace

base::Result<std::optional<BackgroundDecode>> start_background_decode(
    const std::filesystem::path& path, std::uint32_t rate, std::uint64_t first,
    const std::function<base::Result<void>()>& admit) {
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

    Job job{path, std::move(decoder), {}, declared_input, file_rate, f.channels, {}, {}};
    Writer& w = job.w;
    w.input_limit = limit;
    if (file_rate != rate) {
        VESK_TRY_ASSIGN(auto converter, dsp::StreamRateConverter::create(file_rate, rate));
        w.converter.emplace(std::move(converter));
    }
    w.audio = std::make_shared<DecodedAudio>();
    w.audio->filled.reset(new float[2 * capacity]);
    w.audio->filled_frames = capacity;
    w.audio->sample_rate = rate;
    w.audio->progress =
        std::make_shared<DecodeProgress>((capacity + kChunkFrames - 1) / kChunkFrames);

    // Up to the first output frames on this thread: their errors are the play's errors.
    bool more = true;
    while (w.written == 0 && more) {
        VESK_TRY_ASSIGN(auto buffer, job.decoder.next());
        if (!buffer) {
            if (w.input == 0)
                return base::fail("no audio frames");
            break;
        }
        if (buffer->sample_rate != file_rate)
            return std::optional<BackgroundDecode>();
        if (w.input == 0)
            job.first_stamp = buffer->stamp;
        VESK_TRY_ASSIGN(more, w.put(*buffer));
    }
    DecodeProgress& p = *w.audio->progress;
    publish_frames(p, w.written);
    if (first > w.written)
        p.wanted.store(first, std::memory_order_relaxed);
    if (admit)
        VESK_TRY(admit());
    std::shared_ptr<const DecodedAudio> shared = w.audio;
    auto thread = base::spawn_named("vesk-decode", [job = std::move(job), more, &p]() mutable {
        try {
            job.run(more);
        } catch (const std::exception& e) {
            // Out of memory part way: what was published stays playable.
            base::diag("decoding stopped early: ", e.what());
            finish_decode(p, false);
        }
    });
    if (!thread) {
        // Plays what is there; the next play decodes the file again.
        finish_decode(p, false);
        return std::optional<BackgroundDecode>(BackgroundDecode{std::move(shared), {}});
    }
    return std::optional<BackgroundDecode>(BackgroundDecode{std::move(shared), std::move(*thread)});
}

}  // namespace vesk::audio
