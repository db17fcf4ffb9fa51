/*
 * Decodes one audio stream of an opened file through libavcodec. open() picks the stream, settles
 * its parameters, opens the decoder and records what the header declares. next() then alternates
 * between taking frames from the decoder and feeding it packets, and converts each frame into one
 * shared float buffer. Two flags carry the state between calls: draining means the decoder was
 * told that no more packets come, done means next() has nothing more to give. A successful seek()
 * clears both.
 */
#include "decode/audio_decoder.hpp"

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/saturating.hpp"
#include "decode/audio_file_impl.hpp"
#include "decode/sample_convert.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

namespace vesk::decode {
namespace {

// Used twice: open() checks the stream's codec against it, and open_audio passes the matching
// decoder names to the demuxer as its codec whitelist. A codec added here is admitted in both
// places.
constexpr std::array kCodecs{
    AV_CODEC_ID_PCM_S8,        AV_CODEC_ID_PCM_U8,       AV_CODEC_ID_PCM_S16LE,
    AV_CODEC_ID_PCM_S16BE,     AV_CODEC_ID_PCM_S24LE,    AV_CODEC_ID_PCM_S24BE,
    AV_CODEC_ID_PCM_S32LE,     AV_CODEC_ID_PCM_S32BE,    AV_CODEC_ID_PCM_F32LE,
    AV_CODEC_ID_PCM_F32BE,     AV_CODEC_ID_PCM_F64LE,    AV_CODEC_ID_PCM_F64BE,
    AV_CODEC_ID_PCM_ALAW,      AV_CODEC_ID_PCM_MULAW,    AV_CODEC_ID_ADPCM_MS,
    AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_ADPCM_IMA_QT, AV_CODEC_ID_FLAC,
    AV_CODEC_ID_ALAC,          AV_CODEC_ID_MP1,          AV_CODEC_ID_MP2,
    AV_CODEC_ID_MP3,           AV_CODEC_ID_AAC,          AV_CODEC_ID_VORBIS,
};

bool is_lossy(AVCodecID id) {
    return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3
           || id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_VORBIS;
}

// Decides how next() goes on after a decoder error: Malformed skips the data, Io ends the stream
// without an error, and the other kinds are returned to the caller.
enum class ErrorKind { Malformed, Io, Seek, Unsupported, Limit };

ErrorKind kind_of(int error) {
    if (error == AVERROR_INVALIDDATA)
        return ErrorKind::Malformed;
    if (error == AVERROR(ESPIPE))
        return ErrorKind::Seek;
    if (error == AVERROR_PATCHWELCOME || error == AVERROR(ENOSYS)
        || error == AVERROR_DECODER_NOT_FOUND || error == AVERROR_DEMUXER_NOT_FOUND
        || error == AVERROR_BUG || error == AVERROR(EINVAL))
        return ErrorKind::Unsupported;
    if (error == AVERROR(ENOMEM))
        return ErrorKind::Limit;
    // An error code not named above counts as Io, so an unknown decoder failure ends the stream
    // quietly.
    return ErrorKind::Io;
}

base::Error rate_error(std::int64_t rate) {
    return base::Error{"unsupported sample rate: " + std::to_string(rate) + " Hz"};
}

}  // namespace

bool is_supported_codec(AVCodecID id) {
    for (const auto c : kCodecs)
        if (c == id)
            return true;
    return false;
}

const char* supported_codec_names() {
    // Never destroyed: decoder threads that are not joined at exit (the audio engine's
    // decode-ahead, analysis workers) may still be opening files as the process ends.
    static const std::string& names = *new std::string([] {
        std::string text;
        for (const auto c : kCodecs) {
            // The names are those of the decoders, joined by commas, and a codec for which the
            // linked library has no decoder is left out.
            if (const AVCodec* codec = avcodec_find_decoder(c)) {
                if (!text.empty())
                    text += ',';
                text += codec->name;
            }
        }
        return text;
    }());
    return names.c_str();
}

struct AudioDecoder::Impl {
    AudioFile file;
    AVFormatContext* format = nullptr;  // owned by file
    int stream_index = -1;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AudioFormat info;
    bool low_24_of_32 = false;     // 32-bit samples that hold their value in the low 24 bits
    std::vector<float> converted;  // one conversion buffer for the whole stream
    std::uint64_t frames = 0;
    bool draining = false;
    bool done = false;

    explicit Impl(AudioFile f) : file(std::move(f)) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // This body runs before the members are destroyed, so the codec goes while file still holds
    // the format context. The free functions accept null, so an Impl abandoned halfway through
    // open() is cleaned up the same way.
    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }

    void start_drain() {
        draining = true;
        // A null packet asks the decoder for the frames it still holds. If that is refused there
        // is nothing to wait for, so the stream ends at once.
        if (avcodec_send_packet(codec, nullptr) < 0)
            done = true;
    }
};

AudioDecoder::AudioDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;
AudioDecoder::~AudioDecoder() = default;

const AudioFormat& AudioDecoder::format() const {
    return impl_->info;
}
std::uint64_t AudioDecoder::frames_decoded() const {
    return impl_->frames;
}

base::Result<AudioDecoder> AudioDecoder::open(AudioFile file) {
    auto impl = std::make_unique<Impl>(std::move(file));
    AVFormatContext* ctx = impl->file.impl().format;
    impl->format = ctx;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            impl->stream_index = static_cast<int>(i);
            break;
        }
    }
    if (impl->stream_index < 0)
        return base::fail("no audio track");
    // Set by open_audio when the file's header names a coding it refuses; checked first so that
    // the error carries that name and not the library's guess.
    if (!impl->file.impl().refused_codec.empty())
        return base::fail("unsupported codec: " + impl->file.impl().refused_codec);
    AVStream* stream = ctx->streams[impl->stream_index];
    const AVCodecParameters* par = stream->codecpar;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (static_cast<int>(i) != impl->stream_index)
            ctx->streams[i]->discard = AVDISCARD_ALL;

    // 24-bit samples in 4-byte blocks decode as 32-bit integers (the plain layout's are
    // moved into the high bits as they are converted); the stream itself is left as the
    // library described it.
    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> own(
        nullptr, [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    // Remembered for next(), because the decoder will deliver ordinary 32-bit integers and nothing
    // in the frame tells where the 24 bits lie.
    impl->low_24_of_32 = impl->file.impl().wav_24_in_32 == Wav24In32::low_bytes;
    if (impl->file.impl().wav_24_in_32 != Wav24In32::none) {
        // The changes go into a copy, and par points into it from here on, so own has to live
        // until the end of the function. The raw depth of 24 is what the format later reports, not
        // the 32 bits of storage.
        own.reset(avcodec_parameters_alloc());
        if (!own || avcodec_parameters_copy(own.get(), par) < 0)
            return base::fail("unsupported codec: " + decode_error_text(AVERROR(ENOMEM)));
        own->codec_id = AV_CODEC_ID_PCM_S32LE;
        own->bits_per_coded_sample = 32;
        own->bits_per_raw_sample = 24;
        par = own.get();
    }

    // Checked after the substitution above: the library's own id for those 24-bit layouts is not
    // in the list.
    if (!is_supported_codec(par->codec_id))
        return base::fail(std::string("unsupported codec: ") + avcodec_get_name(par->codec_id));
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder)
        return base::fail("unsupported codec: " + decode_error_text(AVERROR_DECODER_NOT_FOUND));
    impl->codec = avcodec_alloc_context3(decoder);
    if (!impl->codec)
        return base::fail("unsupported codec: " + decode_error_text(AVERROR(ENOMEM)));
    int rc = avcodec_parameters_to_context(impl->codec, par);
    if (rc < 0)
        return base::fail("unsupported codec: " + decode_error_text(rc));
    impl->codec->thread_count = 1;
    impl->codec->thread_type = 0;
    // The decoder needs the unit of the packet time stamps to shift them when it trims samples
    // from the start of a frame.
    impl->codec->pkt_timebase = stream->time_base;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "1", 0);
    rc = avcodec_open2(impl->codec, decoder, &options);
    // Freed before the result is looked at, so a failed open does not leak the options.
    av_dict_free(&options);
    if (rc < 0)
        return base::fail("unsupported codec: " + decode_error_text(rc));

    // Tested before the cast, which would turn a negative rate into a huge one and report the
    // wrong error. The rate is also the divisor of later time base conversions, so it must not be
    // zero.
    if (par->sample_rate <= 0)
        return base::fail("unknown sample rate");
    if (static_cast<std::uint32_t>(par->sample_rate) > kMaxSampleRate)
        return base::fail(rate_error(par->sample_rate));

    AudioFormat& info = impl->info;
    info.container = ctx->iformat ? ctx->iformat->name : "";
    info.codec = avcodec_get_name(par->codec_id);
    info.sample_rate = static_cast<std::uint32_t>(par->sample_rate);
    info.channels = static_cast<std::uint32_t>(std::max(par->ch_layout.nb_channels, 1));
    // Lossy codecs have no bit depth, whatever a container's header claims.
    if (!is_lossy(par->codec_id)) {
        // The raw depth wins over the storage size; when neither is known the field stays empty.
        if (par->bits_per_raw_sample > 0)
            info.bits_per_sample = static_cast<std::uint32_t>(par->bits_per_raw_sample);
        else if (par->bits_per_coded_sample > 0)
            info.bits_per_sample = static_cast<std::uint32_t>(par->bits_per_coded_sample);
    }
    // A length the library only estimated from the bit rate is not declared.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0
        && ctx->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        // Stream units to frames: 2500 units of 1/1000 s at 48000 Hz are 120000 frames. A length
        // that rounds to zero is left undeclared.
        const std::int64_t frames =
            av_rescale_q(stream->duration, stream->time_base, AVRational{1, par->sample_rate});
        if (frames > 0)
            info.track_frames = static_cast<std::uint64_t>(frames);
    }

    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    if (!impl->packet || !impl->frame)
        return base::fail(decode_error_text(AVERROR(ENOMEM)));
    return AudioDecoder(std::move(impl));
}

base::Result<std::optional<AudioBuffer>> AudioDecoder::next() {
    Impl& s = *impl_;
    // Each pass either returns a buffer, ends the stream, or feeds the decoder and asks again, so
    // packets are read only when the decoder has run dry.
    while (!s.done) {
        // Frames the decoder already holds come first.
        const int got = avcodec_receive_frame(s.codec, s.frame);
        if (got == 0) {
            // Channels and rate come from the frame, not the header, because either may change
            // within a stream.
            const int channels = std::max(s.frame->ch_layout.nb_channels, 1);
            const bool ok =
                convert_to_float(*s.frame, channels, s.converted,
                                 s.low_24_of_32 ? Int32Samples::low_24 : Int32Samples::full);
            const auto frames = static_cast<std::size_t>(std::max(s.frame->nb_samples, 0));
            const auto rate = static_cast<std::uint32_t>(std::max(s.frame->sample_rate, 0));
            std::optional<std::int64_t> stamp;
            // Stamps use the track's declared rate even if this frame has another, so they stay in
            // one unit: 1500 units of 1/1000 s at 44100 Hz become 66150.
            if (s.frame->best_effort_timestamp != AV_NOPTS_VALUE)
                stamp = av_rescale_q(s.frame->best_effort_timestamp,
                                     s.format->streams[s.stream_index]->time_base,
                                     AVRational{1, static_cast<int>(s.info.sample_rate)});
            // Unreferencing resets the frame's fields, so everything needed from it was converted
            // or copied above.
            av_frame_unref(s.frame);
            if (!ok) {
                s.done = true;
                return base::fail(decode_error_text(AVERROR_PATCHWELCOME));
            }
            // An empty frame is not handed out, so a returned buffer has at least one frame.
            if (frames == 0)
                continue;
            if (rate > kMaxSampleRate) {
                s.done = true;
                return base::fail(rate_error(rate));
            }
            // Counts across seeks, since seek() does not reset it; it is an amount handed out, not
            // a position.
            s.frames += frames;
            // The samples are a view of the shared conversion buffer, which the next converted
            // frame overwrites. A frame without a rate takes the track's.
            return AudioBuffer{s.converted, frames, static_cast<std::uint32_t>(channels),
                               rate ? rate : s.info.sample_rate, stamp};
        }
        if (got == AVERROR_EOF) {
            s.done = true;
            break;
        }
        if (got != AVERROR(EAGAIN)) {
            switch (kind_of(got)) {
                case ErrorKind::Malformed:
                    continue;  // this frame is lost, go on
                case ErrorKind::Io:
                    s.done = true;
                    return std::optional<AudioBuffer>{};
                default:
                    s.done = true;
                    return base::fail(decode_error_text(got));
            }
        }
        if (s.draining) {  // EAGAIN while draining would loop forever
            s.done = true;
            break;
        }

        const int read = av_read_frame(s.format, s.packet);
        if (read == AVERROR_EOF) {
            // The end of the file is not yet the end of the stream: the loop goes on until the
            // decoder has given up its delayed frames.
            s.start_drain();
            continue;
        }
        if (read < 0) {
            const ErrorKind kind = kind_of(read);
            // Before the first frame, a read error other than I/O means the file cannot be used
            // and is reported. After it, even malformed data at this level drains the decoder and
            // ends the stream.
            if (s.frames == 0 && kind != ErrorKind::Io) {
                s.done = true;
                return base::fail(decode_error_text(read));
            }
            // An I/O error is how a cut file often ends; keep what was decoded.
            s.start_drain();
            continue;
        }
        // Checked here as well, whatever the demuxer makes of the discard flags set in open().
        if (s.packet->stream_index != s.stream_index) {
            av_packet_unref(s.packet);
            continue;
        }
        const int sent = avcodec_send_packet(s.codec, s.packet);
        // The decoder keeps its own reference to data it accepted, so the packet can be released
        // before the result is examined.
        av_packet_unref(s.packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            switch (kind_of(sent)) {
                case ErrorKind::Malformed:
                    continue;  // skip the packet
                case ErrorKind::Io:
                    s.done = true;
                    return std::optional<AudioBuffer>{};
                default:
                    s.done = true;
                    return base::fail(decode_error_text(sent));
            }
        }
    }
    return std::optional<AudioBuffer>{};
}

base::Result<void> AudioDecoder::seek(std::int64_t stamp) {
    Impl& s = *impl_;
    const AVStream* stream = s.format->streams[s.stream_index];
    // Frames of the track's rate to stream units, the reverse of the conversion in next(): 66150
    // at 44100 Hz becomes 1500 units of 1/1000 s.
    const std::int64_t ts =
        av_rescale_q(stamp, AVRational{1, static_cast<int>(s.info.sample_rate)}, stream->time_base);
    const int rc = av_seek_frame(s.format, s.stream_index, ts, AVSEEK_FLAG_BACKWARD);
    // A failed move returns before the flags change, so a finished decoder stays finished.
    if (rc < 0)
        return base::fail(decode_error_text(rc));
    // Drops frames left from the old position and takes the decoder out of draining, where it
    // would refuse new packets. With the flags cleared, next() works again even after the end or
    // an error.
    avcodec_flush_buffers(s.codec);
    s.draining = false;
    s.done = false;
    return {};
}

base::Result<AudioDecoder> open_decoder(const std::filesystem::path& path) {
    VESK_TRY_ASSIGN(AudioFile file, open_audio(path));
    // The decoder takes the file over and keeps it open for as long as it lives.
    return AudioDecoder::open(std::move(file));
}

}  // namespace vesk::decode
