#pragma once

// A generated library of sample packs on disk for the benchmarks: one-shots of 0.2 to
// 2 s, loops of 2 to 16 s and a few full tracks of 1 to 4 minutes, in WAV, FLAC and
// MP3, laid out under pack, folder and file names as packs name them. The distinct
// recordings are made once and kept; the library's files are hard links to them.

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::bench {

struct Recording {
    std::string role;  // "Kick", "Snare", ... or a loop's or track's instrument
    bool loop = false;
    bool track = false;  // a full track of minutes
    double seconds = 1;
    double bpm = 120;
    std::string ext;
    std::filesystem::path file;
};

// Makes `distinct` recordings in `dir` (those already there are kept) and lists them
// in `out`; one in a hundred is a full track. FLAC and MP3 come from WAV through
// ffmpeg. False, with a message, when one cannot be made.
bool make_recordings(const std::filesystem::path& dir, int distinct, std::vector<Recording>& out);

// Lays out `files` hard links to `recordings` below `root` (emptied first), the
// recordings taken in turn. Returns `files`, or -1 with a message.
int lay_out_library(const std::filesystem::path& root, const std::vector<Recording>& recordings,
                    int files);

// The seconds of audio the first `files` files of a library laid out from
// `recordings` hold.
double audio_seconds(const std::vector<Recording>& recordings, int files);

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
std::string load_average();

}  // namespace vesk::bench
