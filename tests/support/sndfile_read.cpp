#include "test_support/sndfile_read.hpp"

#include <sndfile.h>

namespace vesk::test {

SndfileRead read_with_sndfile(const std::filesystem::path& path) {
    SndfileRead r;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        r.error = sf_strerror(nullptr);
        return r;
    }
    r.opened = true;
    r.channels = info.channels;
    r.sample_rate = info.samplerate;
    r.frames = info.frames;
    r.samples.resize(static_cast<std::size_t>(info.frames)
                     * static_cast<std::size_t>(info.channels));
    const sf_count_t got =
        sf_read_int(file, r.samples.data(), static_cast<sf_count_t>(r.samples.size()));
    r.samples.resize(static_cast<std::size_t>(got));
    sf_close(file);
    return r;
}

}  // namespace vesk::test
