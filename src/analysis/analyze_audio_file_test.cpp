/*
 * Analyses files written to a temporary directory and compares the results with values known from
 * the generated signals. The signals are built in memory, written as WAV and, for some tests,
 * converted by ffmpeg to FLAC, MP3 or CAF, so that real decoders take part. Waveform decoding is
 * checked on its own for the channels it keeps and the peak it reports. Small byte helpers change
 * header fields in place, and the last test sends such files through both entry points.
 */
#include "analysis/analyze_audio_file.hpp"

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <ebur128.h>
#include <gtest/gtest.h>

#include "analysis/decode_for_waveform.hpp"
#include "decode/audio_decoder.hpp"
#include "decode/decode_all.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/signals.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/tools.hpp"

namespace vesk::analysis {
namespace {

// The reference value for the loudness test: libebur128 gets all frames in one call, with no file
// or decoder between. EBUR128_MODE_I is the mode that ebur128_loudness_global needs.
double direct_loudness(const test::Audio& a) {
    ebur128_state* st = ebur128_init(a.channels, a.sample_rate, EBUR128_MODE_I);
    ebur128_add_frames_float(st, a.samples.data(), a.frames());
    double lufs = 0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

// Odd indices are the second channel of the interleaved samples. Its tone is halved, so the two
// channels differ in level and a result taken from one channel alone would not fit.
test::Audio stereo_music(double seconds, unsigned rate) {
    test::Audio a = test::tone(220.0, seconds, 0.3, rate, 2);
    const test::Audio n = test::noise(seconds, 0.1, rate, 2);
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        a.samples[i] = a.samples[i] * (i % 2 ? 0.5f : 1.0f) + n.samples[i];
    return a;
}

TEST(AnalyzeAudioFile, LoudnessPeakAndFormat) {
    test::TempDir dir;
    const test::Audio a = stereo_music(10.0, 48000);
    const auto path = dir / "music.wav";
    // Float samples are stored without rounding to integers, which is what allows the tight
    // tolerances on loudness and peak below.
    test::write_wav(path, a, test::WavFormat::Float32);
    const auto r = analyze_audio_file(path, true, true);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(r->loudness_lufs.has_value());
    EXPECT_NEAR(*r->loudness_lufs, direct_loudness(a), 1e-6);
    float peak = 0;
    for (const float v : a.samples)
        peak = std::max(peak, std::fabs(v));
    ASSERT_TRUE(r->peak_db.has_value());
    EXPECT_NEAR(*r->peak_db, 20.0 * std::log10(peak), 1e-5);
    EXPECT_EQ(r->sample_rate, 48000u);
    EXPECT_EQ(r->channels, 2);
    EXPECT_EQ(r->bit_depth, 32);
    // 480,000 frames at 48,000 Hz.
    EXPECT_DOUBLE_EQ(r->duration_s, 10.0);
    EXPECT_TRUE(r->features.has_value());
    EXPECT_FALSE(r->tempo.has_value());  // shorter than a block: the indexer's decision
    EXPECT_GE(*std::min_element(r->peaks.begin(), r->peaks.end()), 200);
}

// FLAC is lossless, so both files carry the same 16-bit samples. The waveform summaries can
// therefore be compared for equality, and the loudness to within a few units in the last place,
// even if the decoders cut their buffers differently.
TEST(AnalyzeAudioFile, FlacAndWavAgree) {
    test::TempDir dir;
    const test::Audio a = stereo_music(6.0, 44100);
    test::write_wav(dir / "a.wav", a, test::WavFormat::Pcm16);
    ASSERT_TRUE(test::ffmpeg_convert(dir / "a.wav", dir / "a.flac"));
    const auto wav = analyze_audio_file(dir / "a.wav", true, true);
    const auto flac = analyze_audio_file(dir / "a.flac", true, true);
    ASSERT_TRUE(wav && flac);
    EXPECT_EQ(flac->bit_depth, 16);
    EXPECT_EQ(wav->peaks, flac->peaks);
    EXPECT_DOUBLE_EQ(*wav->loudness_lufs, *flac->loudness_lufs);
    EXPECT_DOUBLE_EQ(wav->duration_s, flac->duration_s);
}

// Values that need a signal stay empty instead of becoming minus infinity or a guess, while the
// waveform summary is all zeros and the duration still comes from the frame count.
TEST(AnalyzeAudioFile, Silence) {
    test::TempDir dir;
    test::write_wav(dir / "quiet.wav", test::silence(3.0));
    const auto r = analyze_audio_file(dir / "quiet.wav", true, true);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->peak_db.has_value());
    EXPECT_FALSE(r->loudness_lufs.has_value());
    EXPECT_FALSE(r->features.has_value());
    EXPECT_FALSE(r->tempo.has_value());
    EXPECT_EQ(r->summed_key.mode, keys::kNoKey);
    for (const auto b : r->peaks)
        EXPECT_EQ(b, 0);
    EXPECT_DOUBLE_EQ(r->duration_s, 3.0);
}

TEST(AnalyzeAudioFile, DrumLoopWithSilenceFirst) {
    // 60 s: one full block finds the music start, the tempo and its grid.
    test::TempDir dir;
    // 92 beats of 0.6 s after 4.8 s of silence make the 60 s.
    const test::Audio a = test::drum_loop({100, 92, 4.8, false, 44100});
    test::write_wav(dir / "loop.wav", a);
    const auto r = analyze_audio_file(dir / "loop.wav", false, true);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->tempo.has_value());
    EXPECT_NEAR(r->tempo->bpm, 100.0, 0.5);
    ASSERT_TRUE(r->tempo->rhythm.has_value());
    EXPECT_NEAR(r->tempo->rhythm->beat_seconds, 0.6, 0.006);
    // The distance from the first kick, counted in beats, has to be close to a whole number. A
    // first beat at 6.0 s gives 2 and passes; one at 5.1 s gives 0.5 and fails. Any beat of the
    // grid may be reported as its first.
    const double beats_in = (r->tempo->rhythm->first_beat - 4.8) / 0.6;
    EXPECT_NEAR(beats_in, std::round(beats_in), 0.1) << r->tempo->rhythm->first_beat;
    EXPECT_EQ(r->tempo->rhythm->subdivision, 2);
}

TEST(AnalyzeAudioFile, HighRateKeepsItsDuration) {
    test::TempDir dir;
    // 100 beats of 0.5 s are just enough to fill one 45-second block, without which there would be
    // no tempo.
    const test::Audio a = test::drum_loop({120, 100, 0.0, false, 96000});  // 50 s
    test::write_wav(dir / "hi.wav", a, test::WavFormat::Pcm24);
    const auto r = analyze_audio_file(dir / "hi.wav", false, true);
    ASSERT_TRUE(r.has_value());
    // Rate and duration belong to the source, although the blocks are analysed at half its rate.
    EXPECT_EQ(r->sample_rate, 96000u);
    EXPECT_EQ(r->bit_depth, 24);
    EXPECT_DOUBLE_EQ(r->duration_s, static_cast<double>(a.frames()) / 96000.0);
    ASSERT_TRUE(r->features.has_value());
    EXPECT_FLOAT_EQ(r->features->frames_per_second, 48000.0f / 512.0f);  // halved
    ASSERT_TRUE(r->tempo.has_value());
    EXPECT_NEAR(r->tempo->bpm, 120.0, 0.5);
}

TEST(AnalyzeAudioFile, LongFileStopsAtTheQuickLimit) {
    // 25 minutes at 8 kHz mono: a quiet tone, silence, and a loud tone after 20 minutes.
    test::TempDir dir;
    test::Audio a = test::silence(1500.0, 8000);
    // The phase moves by 0.3 radians a sample, about 21 samples a cycle that never repeat exactly,
    // so some samples come very near the crest and the measured peak matches the amplitude.
    for (std::size_t i = 0; i < 60u * 8000; ++i)
        a.samples[i] = static_cast<float>(0.25 * std::sin(0.3 * static_cast<double>(i)));
    // The loud part starts at frame 9,840,000, past the quick limit of 9,600,000 frames at this
    // rate.
    for (std::size_t i = 1230u * 8000; i < a.samples.size(); ++i)
        a.samples[i] = static_cast<float>(0.9 * std::sin(0.3 * static_cast<double>(i)));
    test::write_wav(dir / "long.wav", a);
    a.samples = {};

    const auto quick = analyze_audio_file(dir / "long.wav", false, false);
    ASSERT_TRUE(quick.has_value());
    EXPECT_DOUBLE_EQ(quick->duration_s, 1500.0);  // the declared length
    ASSERT_TRUE(quick->peak_db.has_value());
    EXPECT_NEAR(*quick->peak_db, 20.0 * std::log10(0.25), 0.01);  // the loud part unread

    // The full run reads the loud tone too: its peak is about -0.9 dB, against -12 dB for the
    // quick run.
    const auto full = analyze_audio_file(dir / "long.wav", false, true);
    ASSERT_TRUE(full.has_value());
    EXPECT_NEAR(*full->peak_db, 20.0 * std::log10(0.9), 0.01);
    EXPECT_DOUBLE_EQ(full->duration_s, 1500.0);
}

// An MP3's header counts the encoder's delay and padding, which its decoder trims: the
// length is what the decoder delivers, so that a loop cut as MP3 keeps its tempo.
TEST(AnalyzeAudioFile, Mp3LastsWhatItsDecoderDelivers) {
    test::TempDir dir;
    const test::Audio a = stereo_music(20.0, 44100);
    test::write_wav(dir / "music.wav", a, test::WavFormat::Pcm16);
    ASSERT_TRUE(test::ffmpeg_convert(dir / "music.wav", dir / "music.mp3",
                                     {"-c:a", "libmp3lame", "-b:a", "128k"}));
    std::vector<float> samples;
    const auto decoded = decode::decode_all(dir / "music.mp3", std::nullopt, samples);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    ASSERT_TRUE(decoded->track_frames.has_value());
    // Without this gap the duration checks below could not tell the two counts apart.
    EXPECT_GT(*decoded->track_frames, decoded->frames);  // the header's count is longer

    // At 20 s the quick run also reaches the end of the file, so both modes must use the decoded
    // count.
    for (const bool full : {true, false}) {
        const auto r = analyze_audio_file(dir / "music.mp3", false, full);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_DOUBLE_EQ(r->duration_s, static_cast<double>(decoded->frames) / 44100.0);
        // 0.002 s is 88 frames here, far less than the 1152 samples of one MP3 frame, so a whole
        // frame of padding left in would show.
        EXPECT_NEAR(r->duration_s, 20.0, 0.002);
    }
}

TEST(AnalyzeAudioFile, Errors) {
    test::TempDir dir;
    EXPECT_FALSE(analyze_audio_file(dir / "missing.wav", true, true).has_value());
    const auto junk = dir.write("junk.wav", "not audio at all, just text");
    const auto r = analyze_audio_file(junk, true, true);
    ASSERT_FALSE(r.has_value());
    // A backward search from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.error().message.rfind("unsupported file: ", 0), 0u) << r.error().message;
    EXPECT_FALSE(decode_for_waveform(junk).has_value());
}

TEST(DecodeForWaveform, KeepsTwoChannels) {
    test::TempDir dir;
    test::Audio six{{}, 6, 48000};
    // Each channel has its own level, 0.1 to 0.6, and the sign flips with every frame, starting
    // negative. A kept sample thus shows which channel it came from.
    for (std::size_t i = 0; i < 4800; ++i)
        for (unsigned c = 0; c < 6; ++c)
            six.samples.push_back(static_cast<float>(c + 1) / 10.0f * (i % 2 ? 1.0f : -1.0f));
    test::write_wav(dir / "six.wav", six, test::WavFormat::Float32);
    // The filter gives the six channels the 5.1 layout before FLAC encoding.
    ASSERT_TRUE(test::ffmpeg_convert(dir / "six.wav", dir / "surround.flac",
                                     {"-af", "aformat=channel_layouts=5.1"}));
    const auto w = decode_for_waveform(dir / "surround.flac");
    ASSERT_TRUE(w.has_value()) << w.error().message;
    EXPECT_EQ(w->channels, 2);
    EXPECT_EQ(w->sample_rate, 48000u);
    ASSERT_EQ(w->samples.size(), 4800u * 2);
    EXPECT_NEAR(w->samples[0], -0.1f, 1e-3);
    EXPECT_NEAR(w->samples[1], -0.2f, 1e-3);
    // A peak taken over all six channels would be 0.6.
    EXPECT_NEAR(w->peak, 0.2f, 1e-3);  // the other channels are not kept

    // A mono file keeps its single channel and is not doubled to two.
    test::write_wav(dir / "mono.wav", test::tone(440, 1.0, 0.5, 22050));
    const auto m = decode_for_waveform(dir / "mono.wav");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->channels, 1);
    EXPECT_NEAR(m->peak, 0.5f, 1e-3);
}

// Binary mode keeps the bytes from being translated as text.
std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Overwrites four bytes, lowest first, without changing the length: 44,100 is 0xAC44 and becomes
// 44 AC 00 00. The string must already reach at + 4.
void put_le32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The same for eight bytes, highest first, the byte order of CAF fields.
void put_be64(std::string& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * (7 - i))) & 0xFF);
}

// A file whose header was changed after it was written: what the analysis of a
// library's file meets in a damaged or hostile sample.
struct HostileHeader {
    // Serves as the file name in the temporary directory and as the label in failure messages.
    const char* name;
    const char* base;  // "wav" (fmt chunk at byte 12) or "caf" (desc chunk at byte 8)
    std::function<void(std::string&)> patch;
    bool decodes;  // false: the analysis ends with an error text
};

TEST(AnalyzeAudioFile, HostileHeadersEndInAnErrorNeverACrash) {
    test::TempDir dir;
    test::write_wav(dir / "plain.wav", test::tone(440.0, 1.0, 0.5, 44100, 1));
    ASSERT_TRUE(test::ffmpeg_convert(dir / "plain.wav", dir / "plain.caf",
                                     {"-c:a", "pcm_s16be", "-f", "caf"}));
    // With the fmt chunk at byte 12, the sample rate lies at byte 24 and the byte rate at 28. Two
    // bytes per mono frame keep the second consistent with the first; for 2^32-1 the unsigned
    // product wraps to 0xFFFFFFFE.
    const auto wav_rate = [](std::uint32_t rate) {
        return [rate](std::string& b) {
            put_le32(b, 24, rate);
            put_le32(b, 28, rate * 2);
        };
    };
    // The desc chunk starts with a 4-byte type and an 8-byte size, so its first field, the rate as
    // a 64-bit float, is at byte 20. A failed assertion leaves only this lambda, and the case then
    // runs on unchanged bytes.
    const auto caf_rate = [](double rate) {
        return [rate](std::string& b) {
            ASSERT_EQ(b.substr(8, 4), "desc");
            put_be64(b, 20, std::bit_cast<std::uint64_t>(rate));
        };
    };
    // 768000 and 768001 lie on either side of the accepted range. The larger values reach the ends
    // of 32-bit integers or go beyond them, and NaN is there because it compares false with every
    // bound.
    const std::vector<HostileHeader> cases = {
        {"rate-2^31-1.wav", "wav", wav_rate(0x7FFFFFFF), false},
        {"rate-2^32-1.wav", "wav", wav_rate(0xFFFFFFFF), false},
        {"rate-768001.wav", "wav", wav_rate(768001), false},
        {"rate-768000.wav", "wav", wav_rate(768000), true},
        {"channels-65535.wav", "wav",
         [](std::string& b) { b[22] = b[23] = static_cast<char>(0xFF); }, false},
        {"rate-inf.caf", "caf", caf_rate(std::numeric_limits<double>::infinity()), false},
        {"rate-nan.caf", "caf", caf_rate(std::numeric_limits<double>::quiet_NaN()), false},
        {"rate-1e300.caf", "caf", caf_rate(1e300), false},
        {"rate-2^31-1.caf", "caf", caf_rate(2147483647.0), false},
        {"rate-768001.caf", "caf", caf_rate(768001.0), false},
    };
    for (const HostileHeader& c : cases) {
        // Read afresh for each case, so that one patch does not carry over into the next.
        std::string bytes = read_bytes(dir / (std::string("plain.") + c.base));
        c.patch(bytes);
        const auto path = dir / c.name;
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the analysis opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        // Only the quick mode derives a frame limit from the rate, so both modes are run.
        for (const bool full : {false, true}) {
            // Declared outside the macro to outlive its statement, and starting as an error so
            // that a throwing call cannot look like a success.
            base::Result<AnalysisResult> r = base::fail("not run");
            EXPECT_NO_THROW(r = analyze_audio_file(path, true, full)) << c.name;
            EXPECT_EQ(r.has_value(), c.decodes)
                << c.name << ": " << (r ? "analysed" : r.error().message);
            if (!r)
                EXPECT_FALSE(r.error().message.empty()) << c.name;
            else
                EXPECT_LE(r->sample_rate, decode::kMaxSampleRate) << c.name;
        }
        // The result is ignored here; the waveform path only has to return without throwing.
        EXPECT_NO_THROW((void)decode_for_waveform(path)) << c.name;
    }
}

}  // namespace
}  // namespace vesk::analysis
