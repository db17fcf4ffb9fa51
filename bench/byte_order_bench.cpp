// Big-endian WAVs (RIFX) and AIFF-C files of little-endian ('sowt', '42n1', '23ni') or
// big-endian ('twos') samples, written by libsndfile, and RIFX files written by sox
// (longer format chunks): 0.5 s of a 441 Hz sine at -3 dBFS on both channels. For each:
// the frames decoded, the samples that differ from what libsndfile reads back (0 is
// exact; for sox's files, from its little-endian copy), the peak the analysis lists
// (about -3.0 dB), and the time of the whole decode and of the analysis.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sndfile.h>
#include <stdlib.h>

#include "analysis/analyze_audio_file.hpp"
#include "decode/decode_all.hpp"
#include "test_support/sndfile_read.hpp"
#include "test_support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
// Half a second: 22050 frames, or 44100 samples over both channels.
constexpr sf_count_t kFrames = kRate / 2;

// Writes the test tone in the given container, byte order and sample format. For writing,
// libsndfile needs rate, channels and format set before sf_open, which returns null if it cannot
// take the combination.
bool write_with_sndfile(const fs::path& path, int format) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    std::vector<double> frames(2 * kFrames);
    // -3 dB as a linear factor, about 0.708.
    const double amplitude = std::pow(10.0, -3.0 / 20.0);
    // 441 Hz at 44100 Hz is exactly 100 frames a cycle, so frame 25 lands on the crest and the
    // highest sample really is -3 dB, not a little under it.
    for (sf_count_t i = 0; i < kFrames; ++i)
        frames[2 * i] = frames[2 * i + 1] =
            amplitude * std::sin(2 * M_PI * 441 * static_cast<double>(i) / kRate);
    // The count returned is in frames; fewer than asked for is a failure. The file is closed
    // either way.
    const bool ok = sf_writef_double(file, frames.data(), kFrames) == kFrames;
    sf_close(file);
    return ok;
}

// Puts `to` over the first `from` in the file (a compression id).
bool replace_id(const fs::path& path, const std::string& from, const std::string& to) {
    std::string bytes;
    {
        // The inner scope closes the reader before the same file is truncated and rewritten below.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        bytes = s.str();
    }
    // Searches the raw bytes and takes the first match, so the id must not occur earlier in the
    // file by chance.
    const auto at = bytes.find(from);
    if (at == std::string::npos)
        return false;
    // Both ids are four characters, so nothing after them moves and the chunk sizes stay right. An
    // id of another length would break the file.
    bytes.replace(at, to.size(), to);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything decodes it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/vesk-byte-order-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    struct Case {
        const char* name;
        int format;
        // Null means the file keeps the compression id libsndfile gave it; otherwise id_from is
        // overwritten with id_to.
        const char* id_from = nullptr;
        const char* id_to = nullptr;
        std::vector<std::string> sox = {};  // made by sox with these options instead
    };
    // Container and byte order only; each case adds its sample format with another OR.
    const int rifx = SF_FORMAT_WAV | SF_ENDIAN_BIG;
    const int aifc_le = SF_FORMAT_AIFF | SF_ENDIAN_LITTLE;
    const std::vector<Case> cases = {
        {"rifx_u8.wav", rifx | SF_FORMAT_PCM_U8},
        {"rifx_16.wav", rifx | SF_FORMAT_PCM_16},
        {"rifx_24.wav", rifx | SF_FORMAT_PCM_24},
        {"rifx_32.wav", rifx | SF_FORMAT_PCM_32},
        {"rifx_float.wav", rifx | SF_FORMAT_FLOAT},
        {"rifx_double.wav", rifx | SF_FORMAT_DOUBLE},
        {"sowt_16.aifc", aifc_le | SF_FORMAT_PCM_16},
        {"sowt_24.aifc", aifc_le | SF_FORMAT_PCM_24, "42n1", "sowt"},
        {"sowt_32.aifc", aifc_le | SF_FORMAT_PCM_32, "23ni", "sowt"},
        {"42n1_24.aifc", aifc_le | SF_FORMAT_PCM_24},
        {"23ni_32.aifc", aifc_le | SF_FORMAT_PCM_32},
        {"twos_24.aifc", SF_FORMAT_AIFF | SF_ENDIAN_BIG | SF_FORMAT_PCM_24, "in24", "twos"},
        {"sox_rifx_16.wav", 0, nullptr, nullptr, {"-b", "16"}},
        {"sox_rifx_24.wav", 0, nullptr, nullptr, {"-b", "24"}},
        {"sox_rifx_32.wav", 0, nullptr, nullptr, {"-b", "32"}},
        {"sox_rifx_float.wav", 0, nullptr, nullptr, {"-b", "32", "-e", "floating-point"}},
        {"sox_rifx_double.wav", 0, nullptr, nullptr, {"-b", "64", "-e", "floating-point"}},
    };
    // Becomes 1 when a file cannot be made or its id is not found; the remaining cases still run.
    int status = 0;
    std::printf("%-20s %8s %10s %9s %9s %9s\n", "file", "frames", "differing", "peak dB",
                "decode s", "analyse s");
    for (const Case& c : cases) {
        const fs::path path = dir / c.name;
        // Files from libsndfile are their own reference; the sox branch points this at a
        // little-endian copy instead.
        fs::path reference = path;
        bool written = false;
        if (c.sox.empty()) {
            written = write_with_sndfile(path, c.format);
        } else {
            // -n means no input file, as the synth effect makes the tone, and -B asks for
            // big-endian output. These and the case's options must come before the output path,
            // and the effects after it.
            std::vector<std::string> args = {"-n", "-B", "-r", "44100", "-c", "2"};
            args.insert(args.end(), c.sox.begin(), c.sox.end());
            args.insert(args.end(), {path.string(), "synth", "0.5", "sine", "441", "gain", "-3"});
            reference = dir / (std::string("le_") + c.name);
            // The copy is attempted only if the first sox run succeeded. -D turns off dithering,
            // which could otherwise alter samples and show up as differences, and -L makes the
            // copy little-endian.
            written =
                vesk::test::run_program("sox", args).exit_code == 0
                && vesk::test::run_program("sox", {"-D", path.string(), "-L", reference.string()})
                           .exit_code
                       == 0;
        }
        if (!written) {
            std::printf("%-20s cannot be written\n", c.name);
            status = 1;
            continue;
        }
        // Read before the id is replaced, so the expected samples come from the file as libsndfile
        // wrote it.
        const std::vector<float> expected = vesk::test::read_floats_with_sndfile(reference);
        if (c.id_from && !replace_id(path, c.id_from, c.id_to)) {
            status = 1;
            continue;
        }
        std::vector<float> samples;
        const auto t0 = Clock::now();
        const auto info = vesk::decode::decode_all(path, std::nullopt, samples);
        const double decode_s = std::chrono::duration<double>(Clock::now() - t0).count();
        const auto t1 = Clock::now();
        // Given the path, not the decoded samples, so this time includes decoding the file again.
        const auto analysis = vesk::analysis::analyze_audio_file(path, true, true);
        const double analyse_s = std::chrono::duration<double>(Clock::now() - t1).count();
        if (!info || !analysis) {
            std::printf("%-20s error: %s\n", c.name,
                        (!info ? info.error() : analysis.error()).message.c_str());
            continue;
        }
        // Starts from the difference in length, taken larger minus smaller because the sizes are
        // unsigned. It counts samples, so one missing stereo frame adds 2.
        std::size_t differing = samples.size() > expected.size() ? samples.size() - expected.size()
                                                                 : expected.size() - samples.size();
        // Compares the part both have, exactly and without tolerance; each mismatch adds 1. With
        // 44098 samples against 44100 and 3 of them wrong, the result is 2 + 3 = 5.
        for (std::size_t i = 0; i < std::min(samples.size(), expected.size()); ++i)
            differing += samples[i] != expected[i];
        // A peak of -999.00 means the analysis gave none.
        std::printf("%-20s %8llu %10zu %9.2f %9.4f %9.4f\n", c.name,
                    static_cast<unsigned long long>(info->frames), differing,
                    analysis->peak_db ? *analysis->peak_db : -999.0, decode_s, analyse_s);
    }
    fs::remove_all(dir);
    return status;
}
