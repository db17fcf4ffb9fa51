// Files written by libsndfile, decoded here and read back by libsndfile itself: every
// sample must be the one libsndfile reads (as 32-bit floats, full scale 1.0, which both
// derive from the stored integers by one rounding).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include "decode/audio_decoder.hpp"
#include "decode/audio_file.hpp"
#include "decode/decode_all.hpp"
#include "test_support/bytes_read.hpp"
#include "test_support/sndfile_read.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/tools.hpp"

namespace vesk::decode {
namespace {

namespace fs = std::filesystem;
constexpr int kRate = 44100;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// `tone_s` seconds of a stereo sine (-3 dBFS on the left, a softer one on the right),
// then `silence_s` seconds of zeros, in libsndfile's `format`.
bool write_with_sndfile(const fs::path& path, int format, double tone_s, double silence_s) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const auto tone = static_cast<std::size_t>(tone_s * kRate);
    const auto total = tone + static_cast<std::size_t>(silence_s * kRate);
    std::vector<double> frames(total * 2, 0.0);
    for (std::size_t i = 0; i < tone; ++i) {
        const double t = static_cast<double>(i) / kRate;
        frames[2 * i] = 0.7079 * std::sin(2 * M_PI * 441 * t);
        frames[2 * i + 1] = 0.25 * std::sin(2 * M_PI * 1000 * t + 0.3);
    }
    const sf_count_t n = sf_writef_double(file, frames.data(), static_cast<sf_count_t>(total));
    sf_close(file);
    return n == static_cast<sf_count_t>(total);
}

// The four bytes at the first `id` in the file, replaced; false when there is none.
bool replace_after(std::string& bytes, const std::string& id, std::size_t skip,
                   const std::string& with) {
    const auto at = bytes.find(id);
    if (at == std::string::npos)
        return false;
    bytes.replace(at + skip, with.size(), with);
    return true;
}

std::size_t mismatches(const std::vector<float>& a, const std::vector<float>& b) {
    std::size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += a[i] != b[i];
    return n;
}

class SndfileFiles : public ::testing::Test {
  protected:
    test::TempDir dir_;
};

// Big-endian WAVs (RIFX, by libsndfile and by sox, whose format chunks are longer) and
// AIFF-C files of little-endian ('sowt' and the ids libsndfile writes for 24 and 32
// bits) or big-endian ('twos') samples of every width read as libsndfile reads them,
// never as samples of another byte order or width.
TEST_F(SndfileFiles, EveryByteOrderAndWidthReadsAsLibsndfileReadsIt) {
    struct Case {
        const char* name;
        int format;
        // A compression id put over the one libsndfile wrote (the samples stay as written).
        const char* id_from = nullptr;
        const char* id_to = nullptr;
        std::uint32_t bits = 0;
        // Made by sox with these options instead (its RIFX format chunks are longer).
        std::vector<std::string> sox = {};
    };
    const int rifx = SF_FORMAT_WAV | SF_ENDIAN_BIG;
    const auto sox = [](std::vector<std::string> options, const char* channels = "2") {
        options.insert(options.begin(), {"-B", "-r", "44100", "-c", channels});
        return options;
    };
    const int aifc_le = SF_FORMAT_AIFF | SF_ENDIAN_LITTLE;
    const std::vector<Case> cases = {
        {"rifx-u8.wav", rifx | SF_FORMAT_PCM_U8, nullptr, nullptr, 8},
        {"rifx-16.wav", rifx | SF_FORMAT_PCM_16, nullptr, nullptr, 16},
        {"rifx-24.wav", rifx | SF_FORMAT_PCM_24, nullptr, nullptr, 24},
        {"rifx-32.wav", rifx | SF_FORMAT_PCM_32, nullptr, nullptr, 32},
        {"rifx-float.wav", rifx | SF_FORMAT_FLOAT, nullptr, nullptr, 32},
        {"rifx-double.wav", rifx | SF_FORMAT_DOUBLE, nullptr, nullptr, 64},
        {"sowt-16.aifc", aifc_le | SF_FORMAT_PCM_16, nullptr, nullptr, 16},
        {"le-24.aifc", aifc_le | SF_FORMAT_PCM_24, nullptr, nullptr, 24},
        {"le-32.aifc", aifc_le | SF_FORMAT_PCM_32, nullptr, nullptr, 32},
        {"sowt-24.aifc", aifc_le | SF_FORMAT_PCM_24, "42n1", "sowt", 24},
        {"sowt-32.aifc", aifc_le | SF_FORMAT_PCM_32, "23ni", "sowt", 32},
        {"twos-24.aifc", SF_FORMAT_AIFF | SF_ENDIAN_BIG | SF_FORMAT_PCM_24, "in24", "twos", 24},
        {"sox-rifx-16.wav", 0, nullptr, nullptr, 16, sox({"-b", "16"})},
        {"sox-rifx-24.wav", 0, nullptr, nullptr, 24, sox({"-b", "24"})},
        {"sox-rifx-32.wav", 0, nullptr, nullptr, 32, sox({"-b", "32"})},
        {"sox-rifx-float.wav", 0, nullptr, nullptr, 32, sox({"-b", "32", "-e", "floating-point"})},
        {"sox-rifx-double.wav", 0, nullptr, nullptr, 64, sox({"-b", "64", "-e", "floating-point"})},
        {"sox-rifx-16-quad.wav", 0, nullptr, nullptr, 16, sox({"-b", "16"}, "4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path written = dir_ / (std::string("written-") + c.name);
        if (c.sox.empty()) {
            ASSERT_TRUE(write_with_sndfile(written, c.format, 0.5, 0.0));
        } else {
            std::vector<std::string> args = {"-n"};
            args.insert(args.end(), c.sox.begin(), c.sox.end());
            args.insert(args.end(), {written.string(), "synth", "0.5", "sine", "441", "sine",
                                     "1000", "gain", "-3"});
            ASSERT_EQ(test::run_program("sox", args).exit_code, 0);
        }
        // libsndfile reads no extensible RIFX: its reference is sox's little-endian copy
        // (the same samples; sox's own are 32-bit integers, which every width here holds).
        fs::path reference = written;
        if (!c.sox.empty()) {
            reference = dir_ / (std::string("reference-") + c.name);
            ASSERT_EQ(test::run_program("sox", {"-D", written.string(), "-L", reference.string()})
                          .exit_code,
                      0);
        }
        const std::vector<float> expected = test::read_floats_with_sndfile(reference);
        const std::size_t channels = c.sox.empty() ? 2 : std::stoul(c.sox[4]);
        ASSERT_EQ(expected.size(), channels * kRate / 2);
        fs::path path = written;
        if (c.id_from) {
            std::string bytes = read_file(written);
            ASSERT_TRUE(replace_after(bytes, c.id_from, 0, c.id_to));
            path = dir_ / c.name;
            write_file(path, bytes);
        }
        std::vector<float> samples;
        auto info = decode_all(path, std::nullopt, samples);
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(info->frames, static_cast<std::uint64_t>(kRate / 2));
        EXPECT_EQ(info->bits_per_sample, c.bits);
        EXPECT_EQ(mismatches(samples, expected), 0u);
        // The declared length is the header's, as the packets' is.
        EXPECT_EQ(info->track_frames, static_cast<std::uint64_t>(kRate / 2));
        // The full stream-info probe sees the same codec as the header alone gives.
        auto probed = open_audio(path, Probe::full);
        ASSERT_TRUE(probed);
        auto full = AudioDecoder::open(std::move(*probed));
        ASSERT_TRUE(full) << full.error().message;
        std::vector<float> from_full;
        for (;;) {
            auto buffer = full->next();
            ASSERT_TRUE(buffer) << buffer.error().message;
            if (!*buffer)
                break;
            from_full.insert(from_full.end(), (*buffer)->samples.begin(), (*buffer)->samples.end());
        }
        EXPECT_EQ(mismatches(from_full, expected), 0u);
        // A seek lands where the header's layout puts the frame.
        auto decoder = open_decoder(path);
        ASSERT_TRUE(decoder);
        ASSERT_TRUE(decoder->seek(kRate / 4));
        auto buffer = decoder->next();
        ASSERT_TRUE(buffer && *buffer);
        ASSERT_TRUE((*buffer)->stamp);
        const auto at = static_cast<std::size_t>(*(*buffer)->stamp) * channels;
        ASSERT_LE(at + 2, expected.size());
        EXPECT_EQ((*buffer)->samples[0], expected[at]);
        EXPECT_EQ((*buffer)->samples[1], expected[at + 1]);
    }
}

// A header of a layout no reader here takes is refused with a sentence, not decoded.
TEST_F(SndfileFiles, LayoutsWithoutAFaithfulReadingAreRefused) {
    const fs::path rifx24 = dir_ / "rifx-24.wav";
    ASSERT_TRUE(
        write_with_sndfile(rifx24, SF_FORMAT_WAV | SF_ENDIAN_BIG | SF_FORMAT_PCM_24, 0.1, 0));
    const fs::path le24 = dir_ / "le-24.aifc";
    ASSERT_TRUE(
        write_with_sndfile(le24, SF_FORMAT_AIFF | SF_ENDIAN_LITTLE | SF_FORMAT_PCM_24, 0.1, 0));
    std::string in_four = read_file(rifx24);  // 24-bit samples said to fill 4-byte blocks
    ASSERT_TRUE(replace_after(in_four, "fmt ", 20, std::string("\0\x08", 2)));
    std::string adpcm = read_file(rifx24);  // a format tag of a compressed codec
    ASSERT_TRUE(replace_after(adpcm, "fmt ", 8, std::string("\0\x02", 2)));
    std::string wide = read_file(le24);  // 'sowt' samples of 40 bits
    ASSERT_TRUE(replace_after(wide, "42n1", 0, "sowt"));
    ASSERT_TRUE(replace_after(wide, "COMM", 14, std::string("\0\x28", 2)));
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"in-four.wav", in_four}, {"adpcm.wav", adpcm}, {"wide.aifc", wide}}) {
        SCOPED_TRACE(name);
        write_file(dir_ / name, bytes);
        std::vector<float> samples;
        auto info = decode_all(dir_ / name, std::nullopt, samples);
        ASSERT_FALSE(info);
        EXPECT_TRUE(info.error().message.starts_with("unsupported ")) << info.error().message;
        EXPECT_TRUE(samples.empty());
    }
}

// Sparse copies (`cp --sparse=always`) of 3 s of tone and 8 s of silence, the silence
// left as a hole that runs to the end of the file. Where the header's size fits the
// file, the hole is the silence it was: the copy decodes to the same 11 s as the dense
// file, and the hole is not read. Where the size is open or runs past the file, what
// was never written is not sound: the copy ends with its written data, a block at most
// past the tone.
TEST_F(SndfileFiles, SparseCopiesReadAsTheirHeadersSay) {
    struct Case {
        const char* name;
        int format;
        // Bytes put at the first `at` (plus `skip`) to make the size open or too long.
        const char* at = nullptr;
        std::size_t skip = 0;
        std::string open = {};
        const char* at2 = nullptr;
        std::size_t skip2 = 0;
        std::string open2 = {};
    };
    const std::string ff(4, '\xFF');
    std::string ds64_10gb = std::string("\x00\xE4\x0B\x54\x02\x00\x00\x00", 8);  // 10 GB, LE
    const std::vector<Case> cases = {
        {"sized.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"sized.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"sized-rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"sized.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
        {"sized-24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"open.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "RIFF", 4, ff, "data", 4, ff},
        {"open.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "FORM", 4, ff, "SSND", 4, ff},
        {"claiming-rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "ds64", 16, ds64_10gb},
        {"open.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "data", 4, ff + ff},
    };
    std::size_t sparse_files = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dense = dir_ / (std::string("dense-") + c.name);
        ASSERT_TRUE(write_with_sndfile(dense, c.format, 3.0, 8.0));
        const std::vector<float> written = test::read_floats_with_sndfile(dense);
        ASSERT_EQ(written.size(), 2u * 11 * kRate);
        if (c.at) {
            std::string bytes = read_file(dense);
            ASSERT_TRUE(replace_after(bytes, c.at, c.skip, c.open));
            if (c.at2) {
                ASSERT_TRUE(replace_after(bytes, c.at2, c.skip2, c.open2));
            }
            write_file(dense, bytes);
        }
        const fs::path sparse = dir_ / c.name;
        ASSERT_EQ(
            test::run_program("cp", {"--sparse=always", dense.string(), sparse.string()}).exit_code,
            0);
        struct stat st {};
        ASSERT_EQ(::stat(sparse.c_str(), &st), 0);
        if (static_cast<std::uint64_t>(st.st_blocks) * 512 + (1 << 20)
            > static_cast<std::uint64_t>(st.st_size))
            continue;  // this file system kept the zeros
        ++sparse_files;

        std::vector<float> from_dense;
        auto dense_info = decode_all(dense, std::nullopt, from_dense);
        ASSERT_TRUE(dense_info) << dense_info.error().message;
        EXPECT_EQ(mismatches(from_dense, written), 0u);
        std::vector<float> samples;
        const std::uint64_t before = test::bytes_read_so_far();
        auto info = decode_all(sparse, std::nullopt, samples);
        ASSERT_TRUE(info) << info.error().message;
        // The hole is known from the file system, not read: the written blocks and the
        // header's few reads of a block each cost, not the 1.4 MB of silence.
        EXPECT_LE(test::bytes_read_so_far() - before,
                  static_cast<std::uint64_t>(st.st_blocks) * 512 + (512 << 10));
        if (!c.at) {
            EXPECT_EQ(info->frames, 11u * kRate);
            EXPECT_EQ(mismatches(samples, written), 0u);
            continue;
        }
        const std::size_t block_frames = static_cast<std::size_t>(st.st_blksize) / 4;
        EXPECT_GE(info->frames, 3u * kRate);
        EXPECT_LE(info->frames, 3u * kRate + block_frames);
        ASSERT_LE(samples.size(), written.size());
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), written.begin()));
    }
    if (sparse_files == 0)
        GTEST_SKIP() << "this file system makes no holes";
}

}  // namespace
}  // namespace vesk::decode
