/*
 * Tests opening and decoding end to end on files made in a temporary folder: a tone is converted
 * by the ffmpeg tool or a container is assembled byte by byte, then decoded and compared with the
 * tool's output, with the full probe or with known values. The header tests split a good file into
 * chunks and rebuild it with wrong sizes or extra chunks. The tests on sparse files also measure
 * the bytes read, so walking through a long hole fails them even when the samples are right.
 * Converted files are kept by name within a suite, so tests that share a name share the file.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/audio_decoder.hpp"
#include "decode/audio_file.hpp"
#include "decode/decode_all.hpp"
#include "decode/supported_audio.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/bytes_read.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/tools.hpp"

namespace vesk::decode {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no test failure of its own.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes have left its
    // buffer before the caller opens, truncates or stats the file.
    std::ofstream(p, std::ios::binary) << bytes;
}

// One temporary folder with a 1 s stereo 440 Hz source at 44.1 kHz for the suite.
class DecodeFiles : public ::testing::Test {
  protected:
    // GoogleTest calls this once per suite, so the fixtures derived from this one start with a
    // folder and a source of their own. The folder must be created first, because source() builds
    // its path from dir_.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>();
        test::write_wav(source(), test::tone(440.0, 1.0, 0.5, 44100, 2));
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static fs::path source() { return dir_->path() / "source.wav"; }
    // Converts the source the first time a name is asked for and returns the existing file after
    // that. `args` therefore have no effect on a later call with the same name: a variant with
    // other arguments needs another name. A failed conversion is recorded without stopping the
    // test, and the path is returned even so.
    static fs::path make(const std::string& name, const std::vector<std::string>& args) {
        const fs::path out = dir_->path() / name;
        if (!fs::exists(out)) {
            EXPECT_TRUE(test::ffmpeg_convert(source(), out, args)) << name;
        }
        return out;
    }
    // Static because the suite hooks and make() use it without a test object.
    static std::unique_ptr<test::TempDir> dir_;
};
std::unique_ptr<test::TempDir> DecodeFiles::dir_;

TEST(SupportedAudio, ExtensionTest) {
    // The paths are not created, so the answer has to come from the name. The last extension
    // counts, in either case; ".wav" is a bare file name with no extension to std::filesystem, a
    // folder's extension says nothing about the file in it, and bytes that are not UTF-8 must give
    // false without an exception.
    const std::vector<std::pair<fs::path, bool>> cases = {
        {"a.wav", true},  {"A.WAV", true},      {"b.wave", true},        {"c.aif", true},
        {"d.aiff", true}, {"e.AIFC", true},     {"f.mp3", true},         {"g.ogg", true},
        {"h.oga", true},  {"i.m4a", true},      {"j.caf", true},         {"k.flac", true},
        {"l.mp4", false}, {"m.opus", false},    {"noext", false},        {"dir.wav/file", false},
        {".wav", false},  {"x.wav.txt", false}, {"bad.\xff\xfe", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(is_supported_audio(path), expected) << path;
}

struct FormatCase {
    const char* file;
    std::vector<std::string> args;
    std::uint64_t frame_tolerance;  // lossy and block codecs pad; the tool's count is exact
    // The coded depth, not that of the decoded floats: 8 for A-law and mu-law, 4 for the ADPCM
    // rows. It is empty for the lossy codecs that have no fixed depth.
    std::optional<std::uint32_t> bits;
};

// Joins the shared folder to a table row, so the test body runs once per row of kFormats.
class FormatTable : public DecodeFiles, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTable, DecodesToneWithRateChannelsAndLength) {
    const FormatCase& c = GetParam();
    const fs::path path = make(c.file, c.args);
    std::vector<float> samples{7.0f};  // decode appends
    auto info = decode_all(path, std::nullopt, samples);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->sample_rate, 44100u);
    EXPECT_EQ(info->channels, 2u);
    EXPECT_NEAR(static_cast<double>(info->frames), 44100.0, static_cast<double>(c.frame_tolerance));
    EXPECT_EQ(info->bits_per_sample, c.bits);
    // Every frame the ffmpeg tool gets from the same libraries, the decoder's last
    // (delayed) frames included.
    const fs::path raw = dir_->path() / (std::string(c.file) + ".f32");
    ASSERT_TRUE(test::ffmpeg_convert(path, raw, {"-f", "f32le", "-c:a", "pcm_f32le"}));
    // The raw file holds two 4-byte floats per frame, so 8 bytes make one frame: 44100 frames are
    // 352800 bytes.
    EXPECT_EQ(info->frames, fs::file_size(raw) / 8);
    // The value put in beforehand takes index 0, hence the 1 added here and the start at 1 in the
    // loop below.
    ASSERT_EQ(samples.size(), 1 + info->frames * 2);
    EXPECT_EQ(samples[0], 7.0f);

    // The tone comes through: peak near 0.5, RMS near 0.5 / sqrt(2), channels equal.
    double sum = 0, peak = 0, diff = 0;
    // Left is at i and right at i + 1. The squares are summed over the left channel alone, which
    // is why the mean below divides by frames and not by samples.
    for (std::size_t i = 1; i + 1 < samples.size(); i += 2) {
        sum += samples[i] * samples[i];
        peak = std::max(peak, static_cast<double>(std::fabs(samples[i])));
        diff = std::max(diff, static_cast<double>(std::fabs(samples[i] - samples[i + 1])));
    }
    // The margins leave room for coding loss and for silent padding. As an example, 2048 silent
    // frames after 44100 frames of tone would lower the RMS from 0.3536 to about 0.346.
    EXPECT_NEAR(peak, 0.5, 0.08);
    EXPECT_NEAR(std::sqrt(sum / static_cast<double>(info->frames)), 0.3536, 0.04);
    EXPECT_LT(diff, 0.05);

    // The streaming decoder hands out the same frames.
    auto decoder = open_decoder(path);
    ASSERT_TRUE(decoder) << decoder.error().message;
    EXPECT_EQ(decoder->format().sample_rate, 44100u);
    EXPECT_EQ(decoder->format().channels, 2u);
    std::uint64_t frames = 0;
    for (;;) {
        auto buffer = decoder->next();
        // Two layers are checked here: a failed result is a decoding error, while a good result
        // holding an empty optional is the end of the track.
        ASSERT_TRUE(buffer) << buffer.error().message;
        if (!*buffer)
            break;
        EXPECT_EQ((*buffer)->samples.size(), (*buffer)->frames * (*buffer)->channels);
        frames += (*buffer)->frames;
    }
    EXPECT_EQ(frames, info->frames);
    // The decoder's own running count has to agree with the sum of the buffers it handed out.
    EXPECT_EQ(decoder->frames_decoded(), info->frames);
}

// Rows with a tolerance of 0 must give exactly 44100 frames. The others code whole blocks: in
// blocks of 64, as in "ima.aifc", 44100 frames round up to 690 blocks or 44160 frames, 60 more
// than the source and within the 64 allowed.
const std::vector<FormatCase> kFormats = {
    {"u8.wav", {"-c:a", "pcm_u8"}, 0, 8},
    {"s16.wav", {"-c:a", "pcm_s16le"}, 0, 16},
    {"s24.wav", {"-c:a", "pcm_s24le"}, 0, 24},
    {"s32.wav", {"-c:a", "pcm_s32le"}, 0, 32},
    {"f32.wav", {"-c:a", "pcm_f32le"}, 0, 32},
    {"alaw.wav", {"-c:a", "pcm_alaw"}, 0, 8},
    {"mulaw.wav", {"-c:a", "pcm_mulaw"}, 0, 8},
    {"adpcm_ms.wav", {"-c:a", "adpcm_ms"}, 2048, 4},
    {"adpcm_ima.wav", {"-c:a", "adpcm_ima_wav"}, 2048, 4},
    {"s16.aiff", {"-c:a", "pcm_s16be"}, 0, 16},
    {"f32.aifc", {"-c:a", "pcm_f32be"}, 0, 32},
    {"ima.aifc", {"-c:a", "adpcm_ima_qt"}, 64, 4},
    {"a.flac", {"-c:a", "flac"}, 0, 16},
    {"a.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 2048, std::nullopt},
    {"a.aac", {"-c:a", "aac", "-f", "adts"}, 2048, std::nullopt},
    {"aac.m4a", {"-c:a", "aac"}, 2048, std::nullopt},
    {"alac.m4a", {"-c:a", "alac"}, 0, 16},
    {"a.ogg", {"-c:a", "libvorbis"}, 2048, std::nullopt},
    {"a.mka", {"-c:a", "flac"}, 0, 16},
    {"a.webm", {"-c:a", "libvorbis"}, 2048, std::nullopt},
    {"pcm.caf", {"-c:a", "pcm_s16le"}, 0, 16},
    {"alac.caf", {"-c:a", "alac"}, 0, 16},
};

INSTANTIATE_TEST_SUITE_P(Containers, FormatTable, ::testing::ValuesIn(kFormats),
                         [](const auto& param_info) {
                             // GoogleTest takes letters, digits and underscores in a parameter's
                             // name, so "adpcm_ms.wav" becomes "adpcm_ms_wav". File names in the
                             // table must stay distinct after this replacement, as duplicate test
                             // names are rejected.
                             std::string name = param_info.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

struct Decoded {
    AudioFormat format;
    std::vector<float> samples;
    std::uint64_t frames = 0;
};

// Goes through open_audio and AudioDecoder::open because decode_all offers no choice of probe
// depth. The ASSERT macros need a function returning void, so failures are recorded with EXPECT
// and the function returns early with what it has; after a failed open that is an empty result.
Decoded decode_with(const fs::path& path, Probe probe_depth) {
    Decoded out;
    auto file = open_audio(path, probe_depth);
    EXPECT_TRUE(file) << file.error().message;
    if (!file)
        return out;
    // The decoder takes the opened file over by move, so `file` must not be used after this.
    auto decoder = AudioDecoder::open(std::move(*file));
    EXPECT_TRUE(decoder) << decoder.error().message;
    if (!decoder)
        return out;
    out.format = decoder->format();
    for (;;) {
        auto buffer = decoder->next();
        EXPECT_TRUE(buffer) << buffer.error().message;
        if (!buffer || !*buffer)
            break;
        out.samples.insert(out.samples.end(), (*buffer)->samples.begin(), (*buffer)->samples.end());
        out.frames += (*buffer)->frames;
    }
    return out;
}

// Plain PCM WAV and AIFF open from their header alone; format and every frame are
// those of the library's full probe.
TEST_F(DecodeFiles, PcmFromTheHeaderDecodesAsTheFullProbe) {
    const fs::path plain24 = dir_->path() / "plain24.wav";
    test::write_wav(plain24, test::tone(440.0, 0.5, 0.5, 48000, 2), test::WavFormat::Pcm24);
    const fs::path plain_float = dir_->path() / "plainf32.wav";
    test::write_wav(plain_float, test::tone(440.0, 0.5, 0.5, 22050, 1), test::WavFormat::Float32);
    // A RIFF size that overstates the file: opened through the header repair.
    const fs::path repaired = dir_->path() / "repaired.wav";
    {
        std::string bytes = read_file(make("s16r.wav", {"-c:a", "pcm_s16le"}));
        // Bytes 4 to 7 hold the RIFF size, lowest byte first. With 0x7F in the highest byte the
        // header claims more than 2 GB for one second of 16-bit stereo, about 176 KB.
        bytes[4] = '\xF0';
        bytes[7] = '\x7F';
        write_file(repaired, bytes);
    }
    const std::vector<fs::path> files = {
        make("u8.wav", {"-c:a", "pcm_u8"}),
        make("s16.wav", {"-c:a", "pcm_s16le"}),
        make("s24.wav", {"-c:a", "pcm_s24le"}),  // these three are written extensible
        make("s32.wav", {"-c:a", "pcm_s32le"}),
        make("f32.wav", {"-c:a", "pcm_f32le"}),
        make("f64.wav", {"-c:a", "pcm_f64le"}),
        make("quad16.wav", {"-c:a", "pcm_s16le", "-af", "pan=quad|c0=c0|c1=c1|c2=c0|c3=c1"}),
        make("s16_96k.wav", {"-c:a", "pcm_s16le", "-ar", "96000"}),
        plain24,
        plain_float,
        repaired,
        make("s8.aiff", {"-c:a", "pcm_s8"}),
        make("s16.aiff", {"-c:a", "pcm_s16be"}),
        make("s24.aiff", {"-c:a", "pcm_s24be"}),
        make("s32.aiff", {"-c:a", "pcm_s32be"}),
        make("f32.aifc", {"-c:a", "pcm_f32be"}),
        make("f64.aifc", {"-c:a", "pcm_f64be"}),
        make("sowt.aifc", {"-c:a", "pcm_s16le"}),
    };
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        // The same file is opened twice, so a difference below can only come from the probe depth.
        const Decoded fast = decode_with(path, Probe::header_when_enough);
        const Decoded full = decode_with(path, Probe::full);
        EXPECT_EQ(fast.format.container, full.format.container);
        EXPECT_EQ(fast.format.codec, full.format.codec);
        EXPECT_EQ(fast.format.sample_rate, full.format.sample_rate);
        EXPECT_EQ(fast.format.channels, full.format.channels);
        EXPECT_EQ(fast.format.track_frames, full.format.track_frames);
        EXPECT_EQ(fast.format.bits_per_sample, full.format.bits_per_sample);
        EXPECT_EQ(fast.frames, full.frames);
        // Two failed decodes would be equal too, both being empty; this keeps them from passing as
        // a match.
        EXPECT_GT(full.frames, 0u);
        EXPECT_TRUE(fast.samples == full.samples);
    }
}

TEST_F(DecodeFiles, LimitAndStereoSelection) {
    const fs::path ten = dir_->path() / "ten48k.wav";
    test::write_wav(ten, test::tone(220.0, 10.0, 0.5, 48000, 1));
    std::vector<float> samples;
    // Two seconds at 48000 Hz are 96000 frames, and as many samples in mono. The limit ends the
    // loop early but leaves the declared length alone, so track_frames still gives ten seconds,
    // 480000.
    auto info = decode_all(ten, 2.0, samples);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->frames, 96000u);
    EXPECT_EQ(samples.size(), 96000u);
    EXPECT_EQ(info->track_frames, std::optional<std::uint64_t>(480000));

    const fs::path six = make("six.wav", {"-ac", "6", "-c:a", "pcm_s16le"});
    // Decoding appends, so the list is emptied between runs; otherwise the size checks would count
    // the earlier samples as well.
    samples.clear();
    std::uint64_t channels = 1;
    // The limit of 900 seconds lies far past the end of this one-second file, so the whole file is
    // decoded. Two samples are kept per frame, while both channel counts still report the six of
    // the source.
    info = decode_stereo(six, 900.0, samples, channels);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(channels, 6u);
    EXPECT_EQ(info->channels, 6u);
    EXPECT_EQ(samples.size(), info->frames * 2);
    samples.clear();
    info = decode_all(six, std::nullopt, samples);
    ASSERT_TRUE(info);
    EXPECT_EQ(samples.size(), info->frames * 6);
}

// Names and contents that a general-purpose media opener would follow to other files
// or to the network are decoded as the plain file they are, or refused.
TEST_F(DecodeFiles, HostileNamesAndContentsNeverReachOtherFiles) {
    const fs::path d = dir_->path();
    // Three seconds long where the files below hold one, so the frame count tells which file was
    // read: following a name to this one would give 132300 frames or more in place of 44100.
    test::write_wav(d / "other.wav", test::tone(440.0, 3.0, 0.5, 44100, 1));
    const std::string one_second = read_file(source());
    // The names contain no slash, so they can be created as plain files in the folder although
    // they look like the library's protocol syntax.
    for (const char* name : {"concat:other.wav|other.wav", "http:127.0.0.1:9.wav", "file:other.wav",
                             "subfile,,start,0,end,0,,:other.wav"}) {
        write_file(d / name, one_second);
        std::vector<float> samples;
        auto info = decode_all(d / name, std::nullopt, samples);
        ASSERT_TRUE(info) << name << ": " << info.error().message;
        EXPECT_EQ(info->frames, 44100u) << name;
    }
    // Playlists, a concat list and a session description, under extensions that the program
    // accepts, and a text too short to be a sound file. The extension must not be enough to get
    // any of them opened.
    const std::vector<std::pair<const char*, std::string>> contents = {
        {"list.mp3", "#EXTM3U\n#EXTINF:3,\nother.wav\n"},
        {"list.m4a", "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3,\nhttp://127.0.0.1:9/a.wav\n"},
        {"list.wav", "ffconcat version 1.0\nfile 'other.wav'\n"},
        {"list.ogg",
         "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nm=audio 9 RTP/AVP 0\n"},
        {"tiny.wav", "hello world"},
    };
    for (const auto& [name, bytes] : contents) {
        write_file(d / name, bytes);
        std::vector<float> samples;
        auto info = decode_all(d / name, std::nullopt, samples);
        ASSERT_FALSE(info) << name;
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix and leaves the probe's own text after it open.
        EXPECT_EQ(info.error().message.rfind("unsupported file: ", 0), 0u)
            << name << ": " << info.error().message;
    }

    // Failures to open the path give the system's text with no prefix; the prefix belongs to files
    // that were opened and then refused.
    std::vector<float> samples;
    EXPECT_EQ(decode_all(d / "missing.wav", std::nullopt, samples).error().message,
              "No such file or directory");
    fs::create_directory(d / "folder.wav");
    EXPECT_EQ(decode_all(d / "folder.wav", std::nullopt, samples).error().message,
              "Is a directory");
    // Opening a FIFO for reading normally waits for a writer, and there is none here. That the
    // call comes back at all shows the open does not block.
    ASSERT_EQ(::mkfifo((d / "pipe.wav").c_str(), 0600), 0);
    EXPECT_EQ(decode_all(d / "pipe.wav", std::nullopt, samples).error().message,
              "unsupported file: not a regular file");
    EXPECT_EQ(open_audio(d / "tiny.wav").error().message.rfind("unsupported file: ", 0), 0u);
}

TEST_F(DecodeFiles, CodecAndTrackErrors) {
    std::vector<float> samples;
    // Ogg itself is accepted, as the Vorbis row of the format table shows, so this refusal is
    // about the codec.
    const fs::path opus = make("opus.ogg", {"-c:a", "libopus"});
    EXPECT_EQ(decode_all(opus, std::nullopt, samples).error().message, "unsupported codec: opus");
    // Matroska is accepted as a container too, but this file has a video stream and nothing else,
    // which must give an error of its own.
    const fs::path video = dir_->path() / "video.mka";
    ASSERT_EQ(test::run_program("ffmpeg", {"-y", "-nostdin", "-loglevel", "error", "-f", "lavfi",
                                           "-i", "testsrc=duration=0.2:size=32x32", "-c:v", "ffv1",
                                           "-f", "matroska", video.string()})
                  .exit_code,
              0);
    EXPECT_EQ(decode_all(video, std::nullopt, samples).error().message, "no audio track");
    // Neither file got as far as a decoded buffer, so nothing may have been appended.
    EXPECT_TRUE(samples.empty());
}

// Chunk list of a FORM/RIFF file as (id, payload) pairs.
std::vector<std::pair<std::string, std::string>> chunks_of(const std::string& file, bool be) {
    std::vector<std::pair<std::string, std::string>> out;
    // The first chunk follows 12 bytes: the container's id, its size and the form type.
    std::size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(file.data() + pos + 4);
        const std::uint32_t size = be ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16
                                         | std::uint32_t{p[2]} << 8 | p[3])
                                      : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16
                                         | std::uint32_t{p[1]} << 8 | p[0]);
        // substr stops at the end of the file, so a chunk whose size runs past it keeps the bytes
        // that are there, and the loop then ends.
        out.emplace_back(file.substr(pos, 4), file.substr(pos + 8, size));
        // A payload of odd size is followed by a pad byte that its size does not count: a size of
        // 5 moves on by 8 + 5 + 1 = 14 bytes.
        pos += 8 + size + (size % 2);
    }
    return out;
}

// Built with shifts, so the byte order of the host plays no part: 0x01020304 becomes 01 02 03 04
// with `be` set and 04 03 02 01 without.
std::string u32(std::uint32_t v, bool be) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (be ? 24 - 8 * i : 8 * i)) & 0xFF);
    return s;
}

// Rebuilds a container with the given declared size (nullopt: the right one).
std::string build(bool be, const std::string& form,
                  const std::vector<std::pair<std::string, std::string>>& chunks,
                  std::optional<std::uint32_t> declared) {
    std::string body;
    for (const auto& [id, payload] : chunks) {
        // The chunk's size leaves out the pad byte added below, but the container's size counts
        // it, being taken from the whole body.
        body += id + u32(static_cast<std::uint32_t>(payload.size()), be) + payload;
        if (payload.size() % 2)
            body.push_back('\0');
    }
    // Counts the form type's 4 bytes and the body, but not the 8 bytes of the container's id and
    // size.
    const auto size = declared.value_or(static_cast<std::uint32_t>(4 + body.size()));
    return (be ? "FORM" : "RIFF") + u32(size, be) + form + body;
}

TEST_F(DecodeFiles, DamagedHeadersDecodeWithoutTouchingTheFile) {
    const std::string wav = read_file(source());
    const auto wav_chunks = chunks_of(wav, false);
    auto with_tail = wav_chunks;
    // Adds 8 + 10 = 18 bytes that the old container size does not cover.
    with_tail.emplace_back("junk", std::string(10, 'j'));  // appended after the size was written

    const std::string aiff =
        read_file(make("plain.aiff", {"-c:a", "pcm_s16be", "-map_metadata", "-1"}));
    auto aiff_chunks = chunks_of(aiff, true);
    // Adds up the container size that would end just where the sound chunk begins: 4 bytes for the
    // form type, then header, payload and pad byte of the chunks ahead of SSND. Used as the
    // declared size, it leaves the sound outside the container.
    std::uint32_t before_sound = 4;
    for (const auto& [id, payload] : aiff_chunks) {
        if (id == "SSND")
            break;
        before_sound += static_cast<std::uint32_t>(8 + payload.size() + payload.size() % 2);
    }
    auto commented = aiff_chunks;
    // The length has to be given, since a literal made of zero bytes would otherwise end at the
    // first. The two bytes are a count of zero, so these chunks are present but hold no entries.
    const std::string comt("\0\0", 2), mark("\0\0", 2);
    // AIFF allows a single COMT chunk per file; here two stand between the first chunk and the
    // sound.
    commented.insert(commented.begin() + 1, {{"COMT", comt}, {"COMT", comt}, {"MARK", mark}});

    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t frames;
        bool repaired;
    };
    // A RIFF size of 0xFFFFFFFF, as streaming writers leave it, and sound cut short of its
    // declared size are both expected to open without patches. The cut takes off 4000 bytes, which
    // is 1000 frames of 16-bit stereo.
    const std::vector<Case> cases = {
        {"riff-size-0.wav", build(false, "WAVE", wav_chunks, 0), 44100, true},
        {"riff-size-ff.wav", build(false, "WAVE", wav_chunks, 0xFFFFFFFFu), 44100, false},
        {"riff-size-small.wav",
         build(false, "WAVE", with_tail, static_cast<std::uint32_t>(wav.size() - 8)), 44100, true},
        {"form-before-sound.aiff", build(true, "AIFF", aiff_chunks, before_sound), 44100, true},
        {"two-comt.aiff", build(true, "AIFF", commented, std::nullopt), 44100, true},
        // Cut in the sound data: the frames that are there still decode.
        {"cut.aiff", aiff.substr(0, aiff.size() - 4000), 44100 - 1000, false},
        {"cut.wav", wav.substr(0, wav.size() - 4000), 44100 - 1000, false},
    };
    for (const auto& c : cases) {
        const fs::path path = dir_->path() / c.name;
        write_file(path, c.bytes);
        // Opened separately because decode_all does not tell its caller whether the header was
        // patched.
        auto file = open_audio(path);
        ASSERT_TRUE(file) << c.name << ": " << file.error().message;
        EXPECT_EQ(file->repaired(), c.repaired) << c.name;
        std::vector<float> samples;
        auto info = decode_all(path, std::nullopt, samples);
        ASSERT_TRUE(info) << c.name << ": " << info.error().message;
        EXPECT_EQ(info->frames, c.frames) << c.name;
        // Checked after both opens, to show that the patches were applied to the reads and not to
        // the file.
        EXPECT_EQ(read_file(path), c.bytes) << c.name;
    }
}

// The container and sound chunk sizes set to 0xFFFFFFFF, as a streaming writer leaves them.
std::string with_open_sizes(std::string file, bool be) {
    const std::string open(4, '\xFF');
    file.replace(4, 4, open);
    // A chunk's size follows its 4-byte id, hence the + 4. The first match is taken, so the id
    // must not occur earlier in the file.
    file.replace(file.find(be ? "SSND" : "data") + 4, 4, open);
    return file;
}

// Keeps the low two bytes, lowest first, and drops the rest: 0xFFFE becomes FE FF.
std::string u16(std::uint32_t v) {
    return u32(v, false).substr(0, 2);
}

// A WAV "fmt " payload; `extensible` adds the valid bits and the sub-format tag.
std::string fmt_chunk(std::uint32_t tag, std::uint32_t channels, std::uint32_t block_align,
                      std::uint32_t bits, std::optional<std::pair<int, int>> extensible) {
    // The sample rate is fixed at 8000, and the byte rate follows from the block size: blocks of 8
    // bytes give 64000 bytes a second. In the extensible form 0xFFFE takes the place of `tag`,
    // which is then not used.
    std::string fmt = u16(extensible ? 0xFFFE : tag) + u16(channels) + u32(8000, false)
                      + u32(8000 * block_align, false) + u16(block_align) + u16(bits);
    if (extensible) {
        // Written as a list of characters because a string literal would end at the first zero
        // byte.
        const std::string guid_tail = {0x00, 0x00,   0x10, 0x00, '\x80', 0x00,
                                       0x00, '\xAA', 0x00, 0x38, '\x9B', 0x71};
        // The 22 counts what follows it: 2 bytes of valid bits, 4 of channel mask, and 16 of
        // sub-format, made up of the tag, two zero bytes and the 12-byte tail.
        fmt += u16(22) + u16(std::uint32_t(extensible->first)) + u32(0, false)
               + u16(std::uint32_t(extensible->second)) + u16(0) + guid_tail;
    }
    return fmt;
}

// Zeros or never-written space past a file's chunks (a recorder that pre-allocates, a
// copy from a damaged card, a truncate that cut a header declaring hours) are not audio:
// the file decodes to the second it holds and the rest is not read, neither by the
// chunk walk nor by the library. A sound chunk whose size is open or runs past the end
// of the file ends where the data written to the file ends. The files are sparse.
TEST_F(DecodeFiles, ZerosAndUnwrittenSpacePastTheChunksAreNotRead) {
    const std::string wav = read_file(source());
    const std::string aiff =
        read_file(make("plain.aiff", {"-c:a", "pcm_s16be", "-map_metadata", "-1"}));
    const std::string rf64 =
        read_file(make("plain_rf64.wav", {"-c:a", "pcm_s16le", "-rf64", "always"}));
    std::string bw64 = rf64;
    // BW64 shares the RF64 layout with its ds64 chunk, so changing the id is enough.
    bw64.replace(0, 4, "BW64");
    const std::uint64_t k10GB = 10'000'000'000ull, k2GiB = 2ull << 30;
    std::string rf64_claiming = rf64;  // ds64's data size: 10 GB
    // In ds64 the data size comes after the chunk's id, its size and the 8-byte RIFF size, which
    // is 4 + 4 + 8 = 16 bytes in. It is 64 bits wide with the low word first: 2 * 4294967296 +
    // 1410065408 = 10000000000.
    rf64_claiming.replace(rf64.find("ds64") + 16, 8, u32(1410065408u, false) + u32(2, false));
    // Sound chunks of 0xFFFFFFD0 bytes in a file that truncate made 2 GiB.
    const auto declared = [](std::string file, bool be) {
        // Just below 4 GiB, so it runs past the end of the 2 GiB file, yet it is not the
        // 0xFFFFFFFF that marks an open size.
        file.replace(file.find(be ? "SSND" : "data") + 4, 4, u32(0xFFFFFFD0u, be));
        return file;
    };
    // One second at 8000 Hz with one byte per frame, so a limit counted in bytes and one counted
    // in frames come to the same number.
    std::string u8 =
        build(false, "WAVE",
              {{"fmt ", fmt_chunk(1, 1, 1, 8, std::nullopt)}, {"data", std::string(8000, '\x90')}},
              std::nullopt);
    const std::string caf = read_file(make("plain.caf", {"-c:a", "pcm_s16le"}));
    std::string open_caf = caf;  // a sound chunk of size -1: to the end of the file
    // CAF chunk sizes are 8 bytes wide, so the open size takes eight bytes here and not four.
    open_caf.replace(caf.find("data") + 4, 8, std::string(8, '\xFF'));
    struct Case {
        const char* name;
        std::string bytes;
        // The length the file is stretched to after `bytes` have been written.
        std::uint64_t length;
        bool to_written_end;  // else exactly the second of audio
        std::uint64_t frames = 44100;
    };
    const std::vector<Case> cases = {
        {"padded.wav", wav, 64 << 20, false},
        {"padded.aiff", aiff, 64 << 20, false},
        {"open.wav", with_open_sizes(wav, false), 3ull << 30, true},
        {"open.aiff", with_open_sizes(aiff, true), 3ull << 30, true},
        {"rf64.wav", rf64, k10GB, false},
        {"bw64.wav", bw64, k10GB, false},
        {"rf64-claiming.wav", rf64_claiming, k10GB / 2, true},
        {"declared.wav", declared(wav, false), k2GiB, true},
        {"declared.aiff", declared(aiff, true), k2GiB, true},
        {"declared-u8.wav", declared(u8, false), k2GiB, true, 8000},
        {"padded.caf", caf, k10GB, false},
        {"open.caf", open_caf, k10GB, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_->path() / c.name;
        write_file(path, c.bytes);
        // Truncating to a greater length extends the file without writing to it, which leaves a
        // hole where the file system supports them and reads as zeros either way.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.length)), 0);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // st_blocks counts units of 512 bytes. If the allocated space covers the full length,
        // nothing marks where the written data ends, and such a case has nothing to test. The
        // other cases run even so, because their chunk sizes say where the sound ends.
        if (c.to_written_end && static_cast<std::uint64_t>(st.st_blocks) * 512 >= c.length)
            continue;  // this file system made no hole
        const std::uint64_t before = test::bytes_read_so_far();
        std::vector<float> samples;
        auto info = decode_all(path, std::nullopt, samples);
        ASSERT_TRUE(info) << info.error().message;
        // The bound is well above a second of 16-bit stereo, 176400 bytes, and well below the
        // shortest file, 64 MiB, so reading through the padding breaks it.
        EXPECT_LE(test::bytes_read_so_far() - before, 2u << 20);
        if (!c.to_written_end) {
            EXPECT_EQ(info->frames, c.frames);
            continue;
        }
        // What the last written block holds past the audio is decoded too.
        const std::uint64_t frame_bytes = c.frames == 8000 ? 1 : 4;
        EXPECT_GE(info->frames, c.frames);
        // The excess is at most one block: with blocks of 4096 bytes that is 1024 frames of 16-bit
        // stereo, or 4096 frames of 8-bit mono.
        EXPECT_LE(info->frames, c.frames + static_cast<std::uint64_t>(st.st_blksize) / frame_bytes);
    }
}

// Every frame the ffmpeg tool decodes from the whole file, as 32-bit floats.
std::vector<float> ffmpeg_frames(const fs::path& path) {
    // Appended to the full name, so the raw file lies beside its source as "x.wav.f32".
    const fs::path raw = path.string() + ".f32";
    EXPECT_TRUE(test::ffmpeg_convert(path, raw, {"-f", "f32le", "-c:a", "pcm_f32le"})) << path;
    const std::string bytes = read_file(raw);
    fs::remove(raw);
    // Bytes past the last whole float are dropped. The tool writes little-endian floats and they
    // are copied unchanged, so the comparison relies on a little-endian host.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// A file made of `parts`: written bytes, or holes (never written) of the given length.
struct Part {
    std::string bytes;
    // When this is not zero the part is a hole, and `bytes` is ignored.
    std::uint64_t hole = 0;
};
void write_parts(const fs::path& path, const std::vector<Part>& parts) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t at = 0;
    for (const Part& p : parts) {
        if (p.hole) {
            at += p.hole;
            // Moves the write position past the end; the next write then leaves the range in
            // between unwritten.
            out.seekp(static_cast<std::streamoff>(at));
        } else {
            out.write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
            at += p.bytes.size();
        }
    }
    out.close();
    // Seeking alone does not lengthen a file, so a hole in last place comes into being here. The
    // stream is closed first so that its buffered bytes are in the file before the length is set.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(at)), 0);
}

// Tries it out with one written byte and 8 MiB of hole. A file system that keeps holes allocates
// little more than a block for this, one that fills them allocates all 8 MiB, and the 1 MiB limit
// lies between the two.
bool makes_holes(const fs::path& dir) {
    const fs::path probe = dir / "hole-probe";
    write_parts(probe, {{"x"}, {"", 8 << 20}});
    struct stat st {};
    ::stat(probe.c_str(), &st);
    fs::remove(probe);
    return static_cast<std::uint64_t>(st.st_blocks) * 512 < (1 << 20);
}

// Layouts of chunks, zeros and holes around the sound, each decoded as the ffmpeg tool
// decodes the whole file, to the last bit, except that what was never written past the
// written data (a long hole to the end of the file) is not decoded: there the frames are
// the tool's up to where the written data ends, and the tool's frames past it are zeros.
class Layouts : public DecodeFiles {
  protected:
    // The written layouts, or those with holes.
    static void decode_layouts(bool with_holes);
};

TEST_F(Layouts, ChunksAndZerosAroundTheSoundDecodeAsTheToolDecodesThem) {
    decode_layouts(false);
}

TEST_F(Layouts, HolesAndDeclaredSizesDecodeAsTheToolDecodesTheWrittenData) {
    decode_layouts(true);
}

// Builds the whole table in both tests and decodes the cases that have a hole, or those that have
// none, according to `with_holes`. Between them the two tests cover the table, and a new case
// finds its test by its parts alone.
void Layouts::decode_layouts(bool with_holes) {
    const std::string wav = read_file(source());
    const auto wav_chunks = chunks_of(wav, false);  // fmt, (LIST), data
    const std::string aiff =
        read_file(make("plain.aiff", {"-c:a", "pcm_s16be", "-map_metadata", "-1"}));
    const auto aiff_chunks = chunks_of(aiff, true);
    const std::string aifc = read_file(make("plain.aifc", {"-c:a", "pcm_f32be"}));
    const auto aifc_chunks = chunks_of(aifc, true);
    const std::string rf64 =
        read_file(make("plain_rf64.wav", {"-c:a", "pcm_s16le", "-rf64", "always"}));
    // The edits below look up the ds64 chunk by its id; in a plain RIFF file there would be none
    // and the offsets would be meaningless.
    ASSERT_EQ(rf64.substr(0, 4), "RF64");
    std::string bw64 = rf64;
    bw64.replace(0, 4, "BW64");
    const auto sound_of = [](const auto& chunks, const char* id) {
        for (const auto& [cid, payload] : chunks)
            if (cid == id)
                return payload;
        return std::string();
    };
    const std::string pcm = sound_of(wav_chunks, "data");
    const std::string fmt = sound_of(wav_chunks, "fmt ");

    // Chunk lists with something put before the sound chunk.
    const auto before = [](auto chunks, const char* sound,
                           const std::vector<std::pair<std::string, std::string>>& extra) {
        // The list comes in by value, so the original stays as it was for the next case. If no
        // chunk has the id, the loop stops at the end and the extra chunks are appended there; the
        // case that passes "zzzz" puts its chunks after the sound this way.
        auto at = chunks.begin();
        while (at != chunks.end() && at->first != sound)
            ++at;
        chunks.insert(at, extra.begin(), extra.end());
        return chunks;
    };
    const auto zero_run = [](std::size_t n) {
        // A run of n zero bytes read as n / 8 empty chunks.
        return std::vector<std::pair<std::string, std::string>>(n / 8, {std::string(4, '\0'), ""});
    };
    const auto many = [](std::size_t n, const std::string& id, const std::string& body) {
        return std::vector<std::pair<std::string, std::string>>(n, {id, body});
    };
    const auto riff = [](const std::vector<std::pair<std::string, std::string>>& chunks) {
        return build(false, "WAVE", chunks, std::nullopt);
    };
    const auto form = [](const std::vector<std::pair<std::string, std::string>>& chunks,
                         const std::string& type = "AIFF") {
        return build(true, type, chunks, std::nullopt);
    };
    // 8-bit mono with an odd-sized sound chunk and no pad byte, then a LIST chunk.
    std::string u8_odd = "RIFF" + u32(0, false) + "WAVEfmt " + u32(16, false)
                         + fmt_chunk(1, 1, 1, 8, std::nullopt) + "data" + u32(8001, false);
    // 128 is the middle of unsigned 8-bit sound, and a swing of 100 stays within 28 to 228.
    for (int i = 0; i < 8001; ++i)
        u8_odd.push_back(static_cast<char>(128 + 100 * std::sin(i * 0.3)));
    // The header takes 44 bytes, so after 8001 bytes of sound this chunk starts at the odd offset
    // 8045, where a walk that skipped a pad byte would look at 8046. Its size, 127, is the 4 bytes
    // of "INFO" and 123 of text.
    u8_odd += "LIST" + u32(127, false) + "INFO" + std::string(123, 'i');
    // The RIFF size was written as 0 above and is filled in now that the length is known.
    u8_odd.replace(4, 4, u32(static_cast<std::uint32_t>(u8_odd.size() - 8), false));
    // A streamed recording: sizes 0xFFFFFFFF.
    const std::string streamed_head = "RIFF" + std::string(4, '\xFF') + "WAVEfmt "
                                      + u32(static_cast<std::uint32_t>(fmt.size()), false) + fmt
                                      + "data" + std::string(4, '\xFF');
    std::string declared_head = streamed_head;  // a data size that a truncate overstated
    // The head ends with the data size, so its last four bytes are the ones to change. 8 MiB is
    // more than the written sound and the 3 MiB hole after it together.
    declared_head.replace(declared_head.size() - 4, 4, u32(8u << 20, false));
    std::string sized_head = streamed_head;  // the audio, then a hole of 3 MiB of silence
    // Both sizes take in the hole: the RIFF size counts the head without its first 8 bytes, the
    // sound and 3 MiB, and the data size counts the sound and 3 MiB. The hole is thus declared
    // sound and must be decoded as silence.
    sized_head.replace(
        4, 4,
        u32(static_cast<std::uint32_t>(sized_head.size() - 8 + pcm.size() + (3u << 20)), false));
    sized_head.replace(sized_head.size() - 4, 4,
                       u32(static_cast<std::uint32_t>(pcm.size() + (3u << 20)), false));
    std::string rf64_claiming = rf64;  // ds64's data size, 8 MiB
    rf64_claiming.replace(rf64.find("ds64") + 16, 8, u32(8u << 20, false) + u32(0, false));
    // Cut right behind the sound, so that no written byte follows it and the hole begins there.
    rf64_claiming.resize(rf64.find("data") + 8 + pcm.size());
    std::string rf64_sized = rf64_claiming;  // ds64's data size: the audio and 3 MiB
    // The position is looked up in the unedited rf64. It holds for the copies because the
    // replacement keeps the length and the resize cuts behind it.
    rf64_sized.replace(
        rf64.find("ds64") + 16, 8,
        u32(static_cast<std::uint32_t>(pcm.size() + (3u << 20)), false) + u32(0, false));

    const std::string caf = read_file(make("plain.caf", {"-c:a", "pcm_s16le"}));
    std::string caf_zeros_before = caf;  // 100 empty 12-byte chunks before the sound
    caf_zeros_before.insert(caf.find("data"), std::string(1200, '\0'));
    struct Case {
        const char* name;
        std::vector<Part> parts;
        // Set where an open or overstated size leaves the end of the sound to the written data. It
        // stays false when the hole is followed by more written sound or lies within a size that
        // the file does hold, since those zeros count as sound.
        bool written_end = false;  // the sound ends where the written data ends
    };
    const std::uint64_t hole = 4 << 20;
    // In "hole-before-sound.wav" the first 36 bytes are the container header, 12, and the format
    // chunk, 8 + 16. Then come 24 written zeros and a hole of 4 MiB, which read as 3 and 524288
    // empty chunks, and the data chunk stands behind them.
    const std::vector<Case> cases = {
        {"zero-id.wav",
         {{riff(before(wav_chunks, "data", {{std::string(4, '\0'), "abcdefghij"}}))}}},
        {"zeros-8.wav", {{riff(before(wav_chunks, "data", zero_run(8)))}}},
        {"zeros-24.wav", {{riff(before(wav_chunks, "data", zero_run(24)))}}},
        {"zeros-512.wav", {{riff(before(wav_chunks, "data", zero_run(512)))}}},
        {"zeros-4096.wav", {{riff(before(wav_chunks, "data", zero_run(4096)))}}},
        {"1100-chunks.wav", {{riff(before(wav_chunks, "data", many(1100, "junk", "xy")))}}},
        {"5000-chunks.wav", {{riff(before(wav_chunks, "data", many(5000, "cue ", "")))}}},
        {"chunks-and-zeros-after.wav",
         {{riff(before(wav_chunks, "zzzz", many(300, "junk", "abc"))) + std::string(4096, '\0')}}},
        {"zeros-before-ssnd.aiff", {{form(before(aiff_chunks, "SSND", zero_run(512)))}}},
        {"zeros-before-comm.aiff", {{form(before(aiff_chunks, "COMM", zero_run(512)))}}},
        {"1100-anno.aiff", {{form(before(aiff_chunks, "COMM", many(1100, "ANNO", "note")))}}},
        {"zeros-before-ssnd.aifc", {{form(before(aifc_chunks, "SSND", zero_run(4096)), "AIFC")}}},
        {"u8-odd-no-pad.wav", {{u8_odd}}},
        {"zeros-before-data.caf", {{caf_zeros_before}}},
        {"zeros-after.caf", {{caf + std::string(4096, '\0')}}},
        {"rf64.wav", {{rf64}, {"", 2 << 20}}},
        {"bw64.wav", {{bw64}, {"", 2 << 20}}},
        {"hole-inside.wav", {{streamed_head + pcm}, {"", hole}, {pcm}}},
        {"hole-before-sound.wav",
         {{riff(before(wav_chunks, "data", zero_run(64))).substr(0, 36 + 24)},
          {"", 4 << 20},
          {riff(wav_chunks).substr(36)}}},
        {"hole-at-end.wav", {{streamed_head + pcm}, {"", 2 << 20}}, true},
        {"declared-past-written.wav", {{declared_head + pcm}, {"", 3 << 20}}, true},
        {"rf64-claiming-more.wav", {{rf64_claiming}, {"", 3 << 20}}, true},
        {"sized-hole-to-the-end.wav", {{sized_head + pcm}, {"", 3 << 20}}},
        {"rf64-sized-hole-to-the-end.wav", {{rf64_sized}, {"", 3 << 20}}},
    };
    const bool holes = makes_holes(dir_->path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_->path() / c.name;
        write_parts(path, c.parts);
        const bool sparse =
            std::any_of(c.parts.begin(), c.parts.end(), [](const Part& p) { return p.hole; });
        if (sparse != with_holes)
            continue;
        // With the holes filled in, the zeros would count as written data and the expectations for
        // these cases would not apply.
        if (sparse && !holes)
            continue;  // this file system made no holes
        const std::vector<float> expected = ffmpeg_frames(path);
        ASSERT_FALSE(expected.empty());
        std::vector<float> samples;
        // Taken after the tool's output has been loaded, so that reading is not charged to
        // decode_all.
        const std::uint64_t before_decode = test::bytes_read_so_far();
        auto info = decode_all(path, std::nullopt, samples);
        ASSERT_TRUE(info) << info.error().message;
        // No more than the written bytes cost: holes are not read, also where they are
        // silence inside the sound.
        std::uint64_t written = 0;
        for (const Part& p : c.parts)
            written += p.bytes.size();
        // The allowance is smaller than the holes of 3 and 4 MiB, so reading one of those through
        // in addition to the written bytes goes over it.
        EXPECT_LE(test::bytes_read_so_far() - before_decode, written + (2 << 20));
        if (!c.written_end) {
            EXPECT_TRUE(samples == expected)
                << samples.size() << " samples, the tool " << expected.size();
            continue;
        }
        // The written audio and the rest of its last block, never the hole.
        ASSERT_LT(samples.size(), expected.size());
        // Two bytes per sample: 176400 bytes of sound are 88200 samples. The 8192 samples allowed
        // on top are 16 KiB, room for what is left of the last block.
        EXPECT_GE(samples.size(), pcm.size() / 2);
        EXPECT_LE(samples.size(), pcm.size() / 2 + 8192);
        // What was decoded must be the beginning of the tool's output. The size check above keeps
        // both this comparison and the start of the next range inside `expected`.
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.begin()));
        EXPECT_TRUE(std::all_of(expected.begin() + static_cast<std::ptrdiff_t>(samples.size()),
                                expected.end(), [](float v) { return v == 0.0f; }));
    }
}

// 24-bit samples in 4-byte blocks, the file made here byte by byte: the plain PCM tag
// holds each sample in the low three bytes of its four (the top byte is ignored), the
// extensible form holds 24 valid bits in the high three. Other tags stay refused.
TEST_F(DecodeFiles, TwentyFourBitSamplesInFourByteBlocksReadAsWritten) {
    const std::vector<std::int32_t> values = {-96, 23052, 8388607, -8360672};
    std::string low;  // a0 ff ff 00, 0c 5a 00 00, ff ff 7f 00, 20 6d 80 00
    std::string high;
    for (const std::int32_t v : values) {
        // As an example, -96 masked to 24 bits is 0xFFFFA0, stored as a0 ff ff 00. Shifted left by
        // 8 it is 0xFFFFA000, stored as 00 a0 ff ff.
        low += u32(static_cast<std::uint32_t>(v) & 0xFFFFFF, false);
        high += u32(static_cast<std::uint32_t>(v) << 8, false);
    }
    std::string low_dirty = low;  // whatever a writer leaves in the top byte
    // Byte 3 is the top byte of the first sample, which must still be read as -96.
    low_dirty[3] = '\x5A';
    struct Case {
        const char* name;
        std::string fmt;
        std::string data;
        bool refused;  // else decodes to `values`
    };
    // The plain rows declare 24 bits in blocks of 4 bytes per channel; the extensible ones declare
    // 32 bits, of which 24 are valid. The refused rows use the same layouts with the float tag 3,
    // once as the format tag and once as the sub-format.
    const Case cases[] = {
        {"plain_mono.wav", fmt_chunk(1, 1, 4, 24, std::nullopt), low, false},
        {"plain_stereo.wav", fmt_chunk(1, 2, 8, 24, std::nullopt), low, false},
        {"plain_top_byte.wav", fmt_chunk(1, 1, 4, 24, std::nullopt), low_dirty, false},
        {"extensible.wav", fmt_chunk(1, 2, 8, 32, std::pair{24, 1}), high, false},
        {"float_tag.wav", fmt_chunk(3, 1, 4, 24, std::nullopt), low, true},
        {"extensible_float.wav", fmt_chunk(3, 1, 4, 32, std::pair{24, 3}), high, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_->path() / c.name;
        write_file(path, build(false, "WAVE", {{"fmt ", c.fmt}, {"data", c.data}}, std::nullopt));
        if (c.refused) {
            std::vector<float> samples;
            const auto info = decode_all(path, std::nullopt, samples);
            ASSERT_FALSE(info);
            EXPECT_TRUE(info.error().message.starts_with("unsupported codec: "))
                << info.error().message;
            continue;
        }
        // Both depths have to arrive at the same reading of the layout, the one from the header as
        // well as the one from the stream probe.
        for (const Probe probe : {Probe::header_when_enough, Probe::full}) {
            const Decoded decoded = decode_with(path, probe);
            // The valid bits are reported, not the 32 that a sample occupies in the file.
            EXPECT_EQ(decoded.format.bits_per_sample, std::optional<std::uint32_t>(24));
            std::vector<std::int64_t> read;
            // A float has a 24-bit significand, so it holds these values exactly as fractions of
            // 2^23, and multiplying by 8388608 gives the integers back without rounding. A sample
            // shifted by a byte would therefore show up as a wrong number.
            for (const float sample : decoded.samples)
                read.push_back(static_cast<std::int64_t>(double(sample) * 8388608.0));
            EXPECT_EQ(read, std::vector<std::int64_t>(values.begin(), values.end()));
        }
    }
}

TEST_F(DecodeFiles, CorruptMp3PacketIsSkipped) {
    const fs::path three = dir_->path() / "three.wav";
    test::write_wav(three, test::tone(440.0, 3.0, 0.5, 44100, 1));
    const fs::path mp3 = dir_->path() / "three.mp3";
    ASSERT_TRUE(test::ffmpeg_convert(three, mp3, {"-c:a", "libmp3lame"}));
    std::string bytes = read_file(mp3);
    // A linear congruential generator with a fixed seed, so the damage is the same on each run.
    // The unsigned arithmetic wraps by design, and the top byte is used because the low bits of
    // such a generator repeat after short periods.
    std::uint32_t x = 12345;
    // Starts in the middle of the file, so there is intact sound on both sides of the 600
    // overwritten bytes.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 600; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    const fs::path broken = dir_->path() / "broken.mp3";
    write_file(broken, bytes);
    std::vector<float> samples;
    auto info = decode_all(broken, std::nullopt, samples);
    ASSERT_TRUE(info) << info.error().message;
    // 44100 * 5 / 2 is 110250 frames, or 2.5 of the 3 seconds: the damage may cost up to about
    // half a second, but not the rest of the track.
    EXPECT_GT(info->frames, 44100u * 5 / 2);
    // The audio after the damage is still there.
    double tail = 0;
    // In mono at 44100 Hz this window runs from 0.1 to 0.05 seconds before the end. The last 2205
    // samples are left out because silent padding may lie there.
    for (std::size_t i = samples.size() - 4410; i < samples.size() - 2205; ++i)
        tail = std::max(tail, static_cast<double>(std::fabs(samples[i])));
    EXPECT_GT(tail, 0.3);
}

}  // namespace
}  // namespace vesk::decode
