/*
 * Checks the render keys against real files in a temporary directory. Modification times are set
 * by hand, so the stamps can be predicted and an edit can be simulated without waiting for the
 * clock. The audio case changes one file step by step, so its order matters; the MIDI case runs a
 * table against a single file.
 */
#include "render/cache_keys.hpp"

#include <cmath>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/temp_dir.hpp"

namespace vesk::render {
namespace {

void set_mtime(const std::filesystem::path& p, time_t seconds) {
    // The first entry is the access time and the second the modification time; only the latter
    // enters a stamp.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

bool ends_with(const std::string& s, const std::string& tail) {
    // The size check must come first, because the unsigned subtraction would wrap around for a
    // shorter s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(CacheKeysTest, AudioKeysIgnoreTheBeatAndFollowTheFile) {
    test::TempDir dir;
    const auto path = dir.write("loop.wav", "x");
    set_mtime(path, 1'700'000'000);
    records::ProcessParams p;
    p.region_end = 2.0;
    EXPECT_EQ(render_cache_key(path, p),
              path.string()
                  + "|1700000000|1|{\"rate\":1.0,\"semitones\":0.0,\"mode\":\"stretch\","
                    "\"formants\":false,\"reverse\":false,\"regionStart\":null,\"regionEnd\":2.0,"
                    "\"fadeIn\":0.0,\"fadeOut\":0.0,\"gainDb\":0.0,\"normalize\":false,"
                    "\"crossfade\":0.01,\"beat\":null,\"rhythm\":null}");
    records::ProcessParams with_beat = p;
    with_beat.beat = 0.5;
    EXPECT_EQ(render_cache_key(path, with_beat), render_cache_key(path, p));

    // Editing the file changes every key of it.
    const std::string audio_before = render_cache_key(path, p);
    // Both old keys have to be taken before the time moves, as each call reads the file anew.
    const std::string midi_before = midi_render_cache_key(path, p);
    set_mtime(path, 1'700'000'001);
    EXPECT_NE(render_cache_key(path, p), audio_before);
    EXPECT_NE(midi_render_cache_key(path, p), midi_before);
    EXPECT_EQ(file_stamp(path), path.string() + "|1700000001|1");
    // Rewritten within the same second: the size still tells.
    const std::string same_second = render_cache_key(path, p);
    dir.write("loop.wav", "xy");
    // Writing the file gave it the current time, so the old second is put back. Only the size, now
    // 2 instead of 1, differs.
    set_mtime(path, 1'700'000'001);
    EXPECT_NE(render_cache_key(path, p), same_second);

    set_mtime(path, -5);  // before 1970
    EXPECT_EQ(file_stamp(path), path.string() + "|0|2");
    EXPECT_EQ(file_stamp(dir / "missing.wav"), (dir / "missing.wav").string() + "|0|0");
}

TEST(CacheKeysTest, MidiKeysHoldOnlyTranspositionAndTempo) {
    test::TempDir dir;
    const auto path = dir.write("a.mid", "x");
    struct Case {
        double rate, semitones;
        std::optional<double> beat;
        const char* tail;
    };
    // A beat of 0.5 seconds is 120 bpm, so rate 1.5 gives 180.0; a beat of 0.63 gives 142.857,
    // kept as 142.86. At rate 8.0 the result would be 960 but is held at 480.0. A rate of 1 or
    // very near it gives None, as does a beat of 0.005. Semitones round half away from zero (-2.5
    // to -3), a NaN counts as 0, and 1e20 stops at the largest 32-bit integer.
    const Case cases[] = {
        {1.0, 2.6, std::nullopt, "|midi|3|None"},
        {1.5, 0.0, 0.5, "|midi|0|Some(180.0)"},
        {1.0, -2.5, 0.5, "|midi|-3|None"},
        {1.00005, 0.0, 0.5, "|midi|0|None"},
        {1.5, 0.0, 0.005, "|midi|0|None"},
        {1.5, std::nan(""), 0.63, "|midi|0|Some(142.86)"},
        {8.0, 1e20, 0.5, "|midi|2147483647|Some(480.0)"},
    };
    for (const Case& c : cases) {
        records::ProcessParams p;
        p.rate = c.rate;
        p.semitones = c.semitones;
        p.beat = c.beat;
        p.gain_db = 4;  // no part of a MIDI key
        const std::string key = midi_render_cache_key(path, p);
        EXPECT_TRUE(ends_with(key, c.tail)) << key;
        EXPECT_EQ(key.rfind(file_stamp(path), 0), 0u);
    }
}

}  // namespace
}  // namespace vesk::render
