#include "decode/audio_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

#include "decode/audio_file_impl.hpp"
#include "decode/header_codec.hpp"
#include "decode/header_plan_cache.hpp"
#include "decode/supported_audio.hpp"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace vesk::decode {
namespace {

constexpr int kBufferSize = 65536;

// Containers the program reads. Everything else (playlists, concat lists, images,
// raw guesses) is refused even when the probe names it.
constexpr const char* kFormatWhitelist = "wav,aiff,flac,mp3,aac,mov,mp4,m4a,ogg,matroska,webm,caf";

void quiet_library_once() {
    // Damaged files are common in sample folders; the library's own log lines would
    // flood standard error during scans. Errors reach the caller as Result texts.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

int read_packet(void* opaque, std::uint8_t* buf, int size) {
    auto* source = static_cast<PatchedFileSource*>(opaque);
    const std::int64_t n = source->read({buf, static_cast<std::size_t>(size)});
    if (n < 0)
        return AVERROR(EIO);
    if (n == 0)
        return AVERROR_EOF;
    return static_cast<int>(n);
}

std::int64_t seek_packet(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<PatchedFileSource*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return static_cast<std::int64_t>(source->length());
    const std::int64_t at = source->seek(offset, whence);
    return at < 0 ? AVERROR(EINVAL) : at;
}

// The library may try to open further resources (other files, URLs) on behalf of a
// demuxer; it never may.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

bool whitelisted(const AVInputFormat* format) {
    return format && av_match_list(format->name, kFormatWhitelist, ',') > 0;
}

// Probes the source; on success the Impl owns everything.
base::Result<std::unique_ptr<AudioFile::Impl>> probe(std::unique_ptr<PatchedFileSource> source,
                                                     const std::string& url) {
    auto impl = std::make_unique<AudioFile::Impl>();
    impl->source = std::move(source);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferSize));
    if (!buffer)
        return base::fail(decode_error_text(AVERROR(ENOMEM)));
    impl->io = avio_alloc_context(buffer, kBufferSize, 0, impl->source.get(), read_packet, nullptr,
                                  seek_packet);
    if (!impl->io) {
        av_free(buffer);
        return base::fail(decode_error_text(AVERROR(ENOMEM)));
    }
    impl->io->seekable = AVIO_SEEKABLE_NORMAL;

    const AVInputFormat* format = nullptr;
    int rc = av_probe_input_buffer2(impl->io, &format, url.c_str(), nullptr, 0, 0);
    if (rc < 0)
        return base::fail(decode_error_text(rc));
    if (!whitelisted(format))
        return base::fail(decode_error_text(AVERROR_INVALIDDATA));

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx)
        return base::fail(decode_error_text(AVERROR(ENOMEM)));
    ctx->pb = impl->io;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->io_open = refuse_open;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&options, "protocol_whitelist", "", 0);
    av_dict_set(&options, "codec_whitelist", supported_codec_names(), 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    rc = avformat_open_input(&ctx, url.c_str(), format, &options);
    av_dict_free(&options);
    if (rc < 0)  // ctx is freed by the library on failure
        return base::fail(decode_error_text(rc));
    impl->format = ctx;
    return impl;
}

base::Result<std::unique_ptr<AudioFile::Impl>> probe_file(const FileHandle& file,
                                                          std::uint64_t length,
                                                          std::vector<HeaderPatch> patches,
                                                          const std::string& url) {
    VESK_TRY_ASSIGN(FileHandle handle, file.duplicate());
    return probe(std::make_unique<PatchedFileSource>(std::move(handle), length, std::move(patches)),
                 url);
}

// The containers the chunk walk plans, which the library would otherwise walk itself.
bool starts_with_container(const FileHandle& file, std::uint64_t length) {
    std::array<std::uint8_t, 4> magic{};
    if (length < 12 || !file.read_exact_at(0, magic))
        return false;
    const std::string_view m(reinterpret_cast<const char*>(magic.data()), 4);
    return m == "RIFF" || m == "RIFX" || m == "RF64" || m == "BW64" || m == "FORM" || m == "caff";
}

bool is_single_wav(const AVFormatContext* ctx) {
    return ctx->iformat && std::string_view(ctx->iformat->name) == "wav" && ctx->nb_streams == 1;
}

// The library names both WAV layouts of 24-bit samples in 4-byte blocks "pcm_f24le";
// the file's format chunk tells which one it is.
void find_24_in_32(AudioFile::Impl& impl, const FileHandle& file, std::uint64_t length,
                   const std::optional<HeaderRepair>& plan) {
    if (!plan || !is_single_wav(impl.format)
        || impl.format->streams[0]->codecpar->codec_id != AV_CODEC_ID_PCM_F24LE)
        return;
    impl.wav_24_in_32 =
        wav_24_in_32(*plan, length, [&file](std::uint64_t at, std::span<std::uint8_t> out) {
            return file.read_exact_at(at, out);
        });
}

AVCodecID codec_id_of(SampleCoding coding) {
    switch (coding) {
        case SampleCoding::s8:
            return AV_CODEC_ID_PCM_S8;
        case SampleCoding::s16le:
            return AV_CODEC_ID_PCM_S16LE;
        case SampleCoding::s16be:
            return AV_CODEC_ID_PCM_S16BE;
        case SampleCoding::s24le:
            return AV_CODEC_ID_PCM_S24LE;
        case SampleCoding::s24be:
            return AV_CODEC_ID_PCM_S24BE;
        case SampleCoding::s32le:
            return AV_CODEC_ID_PCM_S32LE;
        case SampleCoding::s32be:
            return AV_CODEC_ID_PCM_S32BE;
        case SampleCoding::f32be:
            return AV_CODEC_ID_PCM_F32BE;
        case SampleCoding::f64be:
            return AV_CODEC_ID_PCM_F64BE;
        case SampleCoding::as_probed:
        case SampleCoding::refused:
            break;
    }
    return AV_CODEC_ID_NONE;
}

// The codec the header names replaces the library's choice on the stream itself, block
// size and byte rate with it, so that packets, lengths and seeks follow the true layout.
void name_header_codec(AudioFile::Impl& impl, const std::optional<HeaderRepair>& plan) {
    if (!plan || plan->codec.coding == SampleCoding::as_probed)
        return;
    if (plan->codec.coding == SampleCoding::refused) {
        impl.refused_codec = plan->codec.refusal;
        return;
    }
    AVFormatContext* ctx = impl.format;
    const std::string_view name = ctx->iformat ? ctx->iformat->name : "";
    if ((name != "wav" && name != "aiff") || ctx->nb_streams != 1)
        return;
    AVCodecParameters* par = ctx->streams[0]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO)
        return;
    const auto bytes = static_cast<int>(plan->codec.bytes_per_sample);
    par->codec_id = codec_id_of(plan->codec.coding);
    par->bits_per_coded_sample = 8 * bytes;
    par->block_align = bytes * std::max(par->ch_layout.nb_channels, 1);
    par->bit_rate = std::int64_t{par->sample_rate} * par->block_align * 8;
}

// WAV and AIFF with plain PCM: the header alone gives codec, rate, channels and
// length; the stream-info probe (which reads and decodes packets) adds nothing.
bool header_is_enough(const AudioFile::Impl& impl) {
    AVFormatContext* ctx = impl.format;
    const std::string_view name = ctx->iformat ? ctx->iformat->name : "";
    if ((name != "wav" && name != "aiff") || ctx->nb_streams != 1)
        return false;
    const AVCodecParameters* par = ctx->streams[0]->codecpar;
    if (impl.wav_24_in_32 != Wav24In32::none)
        return par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
    switch (par->codec_id) {
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_F64LE:
        case AV_CODEC_ID_PCM_F64BE:
            break;
        default:
            return false;
    }
    return par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0
           && par->ch_layout.nb_channels > 0;
}

void find_stream_info(AudioFile::Impl& impl, const FileHandle& file, std::uint64_t length,
                      const std::optional<HeaderRepair>& plan, Probe probe_depth) {
    find_24_in_32(impl, file, length, plan);
    name_header_codec(impl, plan);
    AVFormatContext* ctx = impl.format;
    if (probe_depth == Probe::header_when_enough && header_is_enough(impl)) {
        // The library would still hold the first packets back (up to 5 MB, about 10 ms
        // from the start and far longer after a seek) to probe them for other codecs;
        // the decoder is opened from the header's codec, so what it found is never used.
        ctx->probesize = 32;
        return;
    }
    // Single-threaded decoders also for the parameter probe; a failure here only
    // leaves parameters unknown, which the decoder reports later.
    std::vector<AVDictionary*> options(ctx->nb_streams, nullptr);
    for (auto& o : options)
        av_dict_set(&o, "threads", "1", 0);
    avformat_find_stream_info(ctx, options.data());
    for (auto& o : options)
        av_dict_free(&o);
}

}  // namespace

AudioFile::Impl::~Impl() {
    if (format)
        avformat_close_input(&format);  // leaves our custom io alone
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;
AudioFile::~AudioFile() = default;

std::string AudioFile::container() const {
    return impl_ && impl_->format && impl_->format->iformat ? impl_->format->iformat->name : "";
}

bool AudioFile::repaired() const {
    return impl_ && impl_->repaired;
}

std::string decode_error_text(int library_error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(library_error, text, sizeof text);
    return text;
}

base::Result<AudioFile> open_audio(const std::filesystem::path& path, Probe probe_depth) {
    quiet_library_once();
    VESK_TRY_ASSIGN(FileHandle file, FileHandle::open(path));
    VESK_TRY_ASSIGN(std::uint64_t length, file.length());
    // The library sees a made-up name that carries only the extension hint.
    const auto hint = extension_hint(path);
    const std::string url = hint ? "input." + *hint : "input";

    // The walk also says where the file ends for the decoder: the zeros or unwritten
    // space past a file's chunks are not read, by the walk or by the library.
    std::optional<HeaderRepair> repair;
    if (starts_with_container(file, length)) {
        repair = header_repair_of(file, length);
        length = repair->end;
    }
    bool patched_tried = false;
    // The library accepts most broken sizes but misreads some (an AIFF whose FORM size
    // ends before its sound data decodes to nothing), so a repair that the walk finds
    // is applied from the start. A walk that stopped at a cut chunk would shorten the
    // container before a truncated sound chunk, so that case waits for a failed probe.
    if (repair && !repair->patches.empty() && !repair->cut_chunk) {
        patched_tried = true;
        auto patched = probe_file(file, length, repair->patches, url);
        if (patched) {
            (*patched)->repaired = true;
            find_stream_info(**patched, file, length, repair, probe_depth);
            return AudioFile(std::move(*patched));
        }
    }

    auto plain = probe_file(file, length, {}, url);
    if (plain) {
        find_stream_info(**plain, file, length, repair, probe_depth);
        return AudioFile(std::move(*plain));
    }
    const std::string first_error = plain.error().message;

    if (!patched_tried && repair && !repair->patches.empty()) {
        auto patched = probe_file(file, length, repair->patches, url);
        if (patched) {
            (*patched)->repaired = true;
            find_stream_info(**patched, file, length, repair, probe_depth);
            return AudioFile(std::move(*patched));
        }
    }
    return base::fail("unsupported file: " + first_error);
}

}  // namespace vesk::decode
