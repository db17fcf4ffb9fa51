#include "audio/sample_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dsp/loaded_audio.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/tools.hpp"

namespace vesk::audio {
namespace {

// A buffer of `mib` MiB as a decode behind playback allocates it: the cache counts what
// is allocated, and nothing is written, so even a sanitizer build makes gigabytes at once.
std::shared_ptr<const DecodedAudio> of_mib(std::uint64_t mib) {
    auto a = std::make_shared<DecodedAudio>();
    a->filled_frames = mib * 1024 * 1024 / 8;
    a->filled.reset(new float[2 * a->filled_frames]);
    a->progress = std::make_shared<DecodeProgress>();
    a->sample_rate = 48000;
    return a;
}

TEST(SampleCache, DecodesOnceUntilTheFileChanges) {
    test::TempDir dir;
    const auto path = dir / "a.wav";
    test::write_wav(path, test::tone(440, 0.1, 0.5, 48000));
    SampleCache cache;
    ASSERT_TRUE(cache.load(path, 48000));
    ASSERT_TRUE(cache.load(path, 48000));
    EXPECT_EQ(cache.decodes(), 1u);
    // Rewritten within the same second: a new nanosecond time, decoded again.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(cache.load(path, 48000));
    EXPECT_EQ(cache.decodes(), 2u);
    EXPECT_EQ(cache.size(), 2u);  // the old entry stays until trimmed
    // A missing file is an error and leaves the cache alone.
    EXPECT_FALSE(cache.load(dir / "missing.wav", 48000));
    EXPECT_EQ(cache.size(), 2u);
}

// A long file decoded behind playback (converted to the device rate as it goes) ends as
// the same frames the whole-file loader gives, also after another file's decode
// cancelled it.
TEST(SampleCache, DecodedBehindEqualsWholeFile) {
    test::TempDir dir;
    const auto mono = dir / "mono.wav", stereo = dir / "stereo.wav", flac = dir / "s.flac",
               other = dir / "other.wav", low = dir / "low.wav";  // `low`: converted
    test::write_wav(mono, test::noise(6, 0.5, 48000, 1), test::WavFormat::Pcm16);
    test::write_wav(stereo, test::noise(6, 0.5, 48000, 2, 7), test::WavFormat::Float32);
    ASSERT_TRUE(test::ffmpeg_convert(stereo, flac, {"-sample_fmt", "s32"}));
    test::write_wav(other, test::tone(220, 8, 0.5, 48000), test::WavFormat::Pcm16);
    test::write_wav(low, test::tone(220, 8, 0.5, 44100), test::WavFormat::Pcm16);
    const auto one_shot = dir / "short.wav";
    test::write_wav(one_shot, test::noise(2, 0.5, 48000, 2), test::WavFormat::Pcm16);
    struct Case {
        std::filesystem::path path;
        bool behind;  // decoded behind playback
    } cases[] = {{mono, true}, {stereo, true}, {flac, true}, {low, true}, {one_shot, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        auto whole = dsp::load_audio_resampled(c.path, true, 48000);
        ASSERT_TRUE(whole);
        SampleCache cache;
        auto early = cache.load(c.path, 48000, SampleCache::Wait::Early);
        ASSERT_TRUE(early);
        EXPECT_EQ((*early)->progress != nullptr, c.behind);
        const auto frames = whole_samples(**early);  // waits for the end
        EXPECT_TRUE(
            std::equal(frames.begin(), frames.end(), whole->samples.begin(), whole->samples.end()));
        EXPECT_TRUE(!c.behind || (*early)->progress->exact.load());
        auto done = cache.load(c.path, 48000);
        ASSERT_TRUE(done);
        EXPECT_TRUE((*done)->samples == whole->samples);
        EXPECT_EQ(cache.decodes(), 1u);  // completed where it was, not decoded again
        if (!c.behind)
            continue;
        // Cancelled by another file's decode, it is decoded again when asked for.
        SampleCache again;
        early = again.load(c.path, 48000, SampleCache::Wait::Early);
        ASSERT_TRUE(again.load(other, 48000, SampleCache::Wait::Early));
        EXPECT_TRUE((*early)->progress->cancel.load() || (*early)->progress->exact.load());
        done = again.load(c.path, 48000);
        ASSERT_TRUE(done);
        EXPECT_TRUE((*done)->samples == whole->samples);
    }
}

// Loads run on threads of their own and may end in any order: the decode of the newest
// load runs on, and one of an older load that gets there later is the one cancelled.
TEST(SampleCache, TheNewestLoadsDecodeRunsOn) {
    test::TempDir dir;
    const auto older = dir / "older.wav", newer = dir / "newer.wav";
    test::write_wav(older, test::noise(8, 0.5, 48000, 2), test::WavFormat::Pcm16);
    test::write_wav(newer, test::noise(8, 0.5, 48000, 2, 3), test::WavFormat::Pcm16);
    SampleCache cache;
    auto b = cache.load(newer, 48000, SampleCache::Wait::Early, 0, 2);
    auto a = cache.load(older, 48000, SampleCache::Wait::Early, 0, 1);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE((*a)->progress && (*b)->progress);
    (void)whole_samples(**a);
    (void)whole_samples(**b);
    EXPECT_TRUE((*a)->progress->cancel.load() || (*a)->progress->exact.load());
    EXPECT_FALSE((*b)->progress->cancel.load());
    EXPECT_TRUE((*b)->progress->exact.load());
}

TEST(SampleCache, Budget) {
    struct Case {
        std::vector<std::uint64_t> mib;  // in insertion order
        std::size_t keep;
    } cases[] = {{{300, 100}, 1}, {{200, 150}, 2}, {{500}, 1}, {{10, 500}, 1}};
    for (const auto& c : cases) {
        SampleCache cache;
        for (std::size_t i = 0; i < c.mib.size(); ++i)
            cache.insert("f" + std::to_string(i), std::nullopt, of_mib(c.mib[i]));
        EXPECT_EQ(cache.size(), c.keep);
    }
}

}  // namespace
}  // namespace vesk::audio
