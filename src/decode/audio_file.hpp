#pragma once

// Opening an audio file for decoding: our own file handle, probed by the decoding
// library through a 64 KiB buffered source of our own, with broken RIFF/FORM headers
// repaired on the fly (never on disk). The library reads a RIFF-family or FORM file only
// up to where the chunk walk found its chunks or its written data to end.
//
// Only the file at the path is read. The library gets no path and no protocol: names
// such as "concat:a|b" or "http://..." are just file names, and containers that could
// pull in other files or the network (playlists, concat lists, external references)
// are not accepted.

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace vesk::decode {

// The decoding library's reader (demultiplexer) of one open file.
class AudioFile {
  public:
    struct Impl;
    explicit AudioFile(std::unique_ptr<Impl> impl);
    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;
    ~AudioFile();

    // The container's name as the library gives it ("wav", "aiff", "mov,mp4,m4a,...").
    std::string container() const;
    // True when the header repair's patches are overlaid on the reads.
    bool repaired() const;

    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// How far opening reads: WAV and AIFF with plain PCM take their format from the
// header alone (the same format and frames, several times faster to open); `full`
// runs the decoding library's stream-info probe on every file.
enum class Probe { header_when_enough, full };

// Opens and probes `path`. Errors: the system's text when the file cannot be opened,
// else "unsupported file: {the first probe's error}".
base::Result<AudioFile> open_audio(const std::filesystem::path& path,
                                   Probe probe_depth = Probe::header_when_enough);

// The decoding library's display text of one of its error codes.
std::string decode_error_text(int library_error);

}  // namespace vesk::decode
