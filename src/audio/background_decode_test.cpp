#include "audio/background_decode.hpp"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "dsp/loaded_audio.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/tools.hpp"

namespace vesk::audio {
namespace {

constexpr std::uint64_t kRate = 48000;

// A decode asked to start far into the file publishes that part first, decoded there
// and not from the start; a later request behind it is answered too; and the whole
// decode ends as the frames the whole-file loader gives (within the converter's
// rounding for a file at another rate, whose converter starts part way).
TEST(BackgroundDecode, DecodesAheadWhereAskedAndEndsAsTheWholeFile) {
    test::TempDir dir;
    const auto wav48 = dir / "n48.wav", wav44 = dir / "n44.wav";
    test::write_wav(wav48, test::noise(40, 0.5, 48000, 2, 3), test::WavFormat::Pcm16);
    test::write_wav(wav44, test::noise(40, 0.5, 44100, 2, 4), test::WavFormat::Pcm16);
    const auto flac = dir / "n.flac", mp3 = dir / "n.mp3", mp3_44 = dir / "n44.mp3",
               m4a = dir / "n.m4a";
    ASSERT_TRUE(test::ffmpeg_convert(wav48, flac));
    ASSERT_TRUE(test::ffmpeg_convert(wav48, mp3, {"-b:a", "192k"}));
    ASSERT_TRUE(test::ffmpeg_convert(wav44, mp3_44, {"-b:a", "192k"}));
    ASSERT_TRUE(test::ffmpeg_convert(wav48, m4a, {"-c:a", "aac", "-b:a", "128k"}));
    struct Case {
        std::filesystem::path path;
        float tolerance;  // of the frames against the whole-file loader's
    } cases[] = {{wav48, 0}, {flac, 0}, {mp3, 0}, {m4a, 0}, {mp3_44, 1e-4f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        const auto whole = dsp::load_audio_resampled(c.path, true, kRate);
        ASSERT_TRUE(whole);
        const std::uint64_t at = 30 * kRate + 123, behind = 15 * kRate + 5;
        auto started = start_background_decode(c.path, kRate, at);
        ASSERT_TRUE(started && *started);
        const DecodedAudio& audio = *(*started)->audio;
        wait_for_frames(audio, at, at + kRate);
        ASSERT_TRUE(frames_readable(audio, at, at + kRate));
        // Published as a chunk decoded ahead, not as frames from the start.
        EXPECT_TRUE(chunk_published(*audio.progress, at / kChunkFrames));
        request_frames_from(audio, behind);
        wait_for_frames(audio, behind, behind + kRate);
        ASSERT_TRUE(frames_readable(audio, behind, behind + kRate));

        const auto frames = whole_samples(audio);
        (*started)->thread.join();
        ASSERT_EQ(frames.size(), whole->samples.size());
        float worst = 0;
        std::size_t first_bad = frames.size();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const float d = std::abs(frames[i] - whole->samples[i]);
            if (d > c.tolerance && first_bad == frames.size())
                first_bad = i;
            worst = std::max(worst, d);
        }
        EXPECT_EQ(first_bad, frames.size()) << "frame " << first_bad / 2 << ", worst " << worst;
        EXPECT_TRUE(audio.progress->exact.load());
    }
}

}  // namespace
}  // namespace vesk::audio
