#include "audio/sample_cache.hpp"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dsp/loaded_audio.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/stalling_share.hpp"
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

// Decodes replaced by newer ones while stuck in a read are left behind with their
// threads and buffers: at most kMaxLeftBehind of them, their buffers counted against
// the budget whether an entry keeps them or not, and a decode past them is refused
// until they end. A load waiting for frames of a decode that was cancelled wakes.
TEST(SampleCache, DecodesStuckInAReadAreBoundedAndCounted) {
    test::TempDir dir;
    const auto root = dir / "share";
    std::filesystem::create_directories(root);
    const std::size_t files = SampleCache::kMaxLeftBehind + 2;
    for (std::size_t i = 0; i < files; ++i)
        test::write_wav(root / ("long" + std::to_string(i) + ".wav"),
                        test::noise(20, 0.5, 48000, 2, static_cast<unsigned>(i)),
                        test::WavFormat::Pcm16);
    auto share = test::StallingShare::start(root, dir / "mnt");
    if (!share)
        GTEST_SKIP() << "FUSE is not available here";
    share->hold_reads_after(44 + 6 * 48000 * 4);  // six seconds in

    SampleCache cache;
    std::shared_ptr<const DecodedAudio> first;
    for (std::size_t i = 0; i + 1 < files; ++i) {
        auto audio = cache.load(*share / ("long" + std::to_string(i) + ".wav"), 48000,
                                SampleCache::Wait::Early, 0, i + 1);
        ASSERT_TRUE(audio) << audio.error().message;
        ASSERT_TRUE((*audio)->progress);
        // Its decode reaches the held part before the next load cancels it.
        while (share->held_reads() < i + 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (i > 0)
            continue;
        first = *audio;
        // Waits past what the file gives: only the cancel of the next load ends it.
        std::thread waiter([a = first] { wait_for_frames(*a, 0, 19 * 48000); });
        ASSERT_TRUE(cache.load(*share / "long1.wav", 48000, SampleCache::Wait::Early, 0, 2));
        waiter.join();
        while (share->held_reads() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++i;
    }
    const std::uint64_t bytes = 8 * allocated_frames(*first);
    EXPECT_EQ(cache.left_behind(), SampleCache::kMaxLeftBehind);
    EXPECT_EQ(cache.left_behind_bytes(), SampleCache::kMaxLeftBehind * bytes);

    // One more is refused with a sentence, before its decode starts.
    auto refused = cache.load(*share / ("long" + std::to_string(files - 1) + ".wav"), 48000,
                              SampleCache::Wait::Early, 0, 2000);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("still being read"), std::string::npos);

    // Buffers no entry keeps still count: with a large front entry, what they take
    // leaves room for nothing beside it.
    cache.insert("large", std::nullopt, of_mib(370));
    EXPECT_EQ(cache.size(), 2u);  // the large one and one stalled file
    cache.insert("small", std::nullopt, of_mib(1));
    EXPECT_EQ(cache.size(), 1u) << "the left-behind buffers were not counted";

    // A long file elsewhere still decodes while it plays: the drive holds only its own.
    test::write_wav(dir / "local.wav", test::noise(8, 0.5, 48000, 2), test::WavFormat::Pcm16);
    auto local = cache.load(dir / "local.wav", 48000, SampleCache::Wait::Early, 0, 2001);
    ASSERT_TRUE(local) << local.error().message;
    EXPECT_TRUE((*local)->progress);
    wait_for_frames(**local, 0, 8 * 48000);

    // Once the drive answers, the decodes end and new ones start.
    share->answer();
    while (cache.left_behind() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(cache.load(*share / ("long" + std::to_string(files - 1) + ".wav"), 48000,
                           SampleCache::Wait::Early, 0, 3000));
}

// A file played again while its cancelled decode is still stuck in a read is decoded
// anew: the cancelled one would never give the rest of the file.
TEST(SampleCache, ACancelledDecodeIsNotServedAgain) {
    test::TempDir dir;
    const auto root = dir / "share";
    std::filesystem::create_directories(root);
    for (const char* name : {"a.wav", "b.wav"})
        test::write_wav(root / name, test::noise(20, 0.5, 48000, 2), test::WavFormat::Pcm16);
    auto share = test::StallingShare::start(root, dir / "mnt");
    if (!share)
        GTEST_SKIP() << "FUSE is not available here";
    share->hold_reads_after(44 + 6 * 48000 * 4);
    const auto held = [&](std::size_t n) {
        while (share->held_reads() < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    SampleCache cache;
    auto first = cache.load(*share / "a.wav", 48000, SampleCache::Wait::Early, 0, 1);
    ASSERT_TRUE(first);
    held(1);
    ASSERT_TRUE(cache.load(*share / "b.wav", 48000, SampleCache::Wait::Early, 0, 2));
    held(2);
    ASSERT_TRUE((*first)->progress->cancel.load());
    auto again = cache.load(*share / "a.wav", 48000, SampleCache::Wait::Early, 0, 3);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *first);
    EXPECT_FALSE((*again)->progress->cancel.load());
    share->answer();
    EXPECT_TRUE(whole_samples(**again).size() > 0);
}

}  // namespace
}  // namespace vesk::audio
