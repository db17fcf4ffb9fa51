#pragma once

// libsndfile (and sox) as second, independent readers of the WAV files the program
// writes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::test {

struct SndfileRead {
    bool opened = false;
    std::string error;  // sf_strerror when the file did not open
    int channels = 0;
    int sample_rate = 0;
    std::int64_t frames = 0;
    std::vector<std::int32_t> samples;  // interleaved, each value in the top 24 bits
};

SndfileRead read_with_sndfile(const std::filesystem::path& path);

// Every sample libsndfile reads from `path`, as floats (exact for float and double
// files, which the integer reading rounds); empty when it cannot open it.
std::vector<float> read_floats_with_sndfile(const std::filesystem::path& path);

// What libsndfile and sox warn about in a WAV file, one a line: the warnings in
// libsndfile's log (lines starting with "*", or saying what a value "should" be) and
// the "WARN" lines of `sox --i` and `sox FILE -n stat`. Empty when both read it cleanly.
std::string wav_warnings(const std::filesystem::path& path);

}  // namespace vesk::test
