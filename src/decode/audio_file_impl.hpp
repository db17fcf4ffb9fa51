#pragma once

// Private to the decode module: the FFmpeg objects behind AudioFile.

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

#include "decode/audio_file.hpp"
#include "decode/patched_file_source.hpp"
#include "decode/wav_24_in_32.hpp"

namespace vesk::decode {

struct AudioFile::Impl {
    std::unique_ptr<PatchedFileSource> source;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    bool repaired = false;
    // Set only for the WAV layouts the library calls "pcm_f24le"; their samples are
    // decoded as 32-bit integers.
    Wav24In32 wav_24_in_32 = Wav24In32::none;
    // Why the decoder must not be opened for a header the library would read as noise.
    std::string refused_codec;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();
};

// Decoders the program accepts, by the codec id of the track.
bool is_supported_codec(AVCodecID id);
// Comma-separated names of those decoders, for the library's own whitelist.
const char* supported_codec_names();

}  // namespace vesk::decode
