/*
 * Reads audio files through libsndfile, as integers with the file's properties or as plain floats,
 * and gathers what libsndfile and sox complain about in a WAV file. A failed open is reported
 * through the return value, not by an exception.
 */
#include "test_support/sndfile_read.hpp"

#include <sstream>

#include <sndfile.h>

#include "test_support/tools.hpp"

namespace vesk::test {

SndfileRead read_with_sndfile(const std::filesystem::path& path) {
    SndfileRead r;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // Without a handle, libsndfile gives the error of the last failed open.
        r.error = sf_strerror(nullptr);
        return r;
    }
    r.opened = true;
    r.channels = info.channels;
    r.sample_rate = info.samplerate;
    r.frames = info.frames;
    r.samples.resize(static_cast<std::size_t>(info.frames)
                     * static_cast<std::size_t>(info.channels));
    // PCM samples are scaled to the full 32-bit range: a 16-bit value of 1 arrives as 65536.
    const sf_count_t got =
        sf_read_int(file, r.samples.data(), static_cast<sf_count_t>(r.samples.size()));
    // If fewer samples could be read than the header promises, the vector is shorter than frames
    // times channels.
    r.samples.resize(static_cast<std::size_t>(got));
    sf_close(file);
    return r;
}

std::vector<float> read_floats_with_sndfile(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    samples.resize(static_cast<std::size_t>(
        sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()))));
    sf_close(file);
    return samples;
}

namespace {

template <class Keep>
void add_lines(std::string& out, const std::string& text, const Keep& keep) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (keep(line))
            out += line + "\n";
}

}  // namespace

std::string wav_warnings(const std::filesystem::path& path) {
    std::string out;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return std::string("libsndfile: ") + sf_strerror(nullptr) + "\n";
    char log[8192] = {};
    // The log belongs to the open handle, so it is fetched before the close.
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    sf_close(file);
    // Blank lines are rejected first, since they have no character to index.
    add_lines(out, log, [](const std::string& line) {
        const auto text = line.find_first_not_of(' ');
        return text != std::string::npos
               && (line[text] == '*' || line.find("should") != std::string::npos);
    });
    // The first run looks at the header only; the second decodes the audio too, which can bring
    // out further warnings.
    for (const auto& args : {std::vector<std::string>{"--i", path.string()},
                             std::vector<std::string>{path.string(), "-n", "stat"}}) {
        const RunResult sox = run_program("sox", args);
        if (sox.exit_code != 0)
            out += "sox failed: " + sox.output;
        add_lines(out, sox.output,
                  [](const std::string& line) { return line.find("WARN") != std::string::npos; });
    }
    return out;
}

}  // namespace vesk::test
