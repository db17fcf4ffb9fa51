#include "capture/take_session.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "test_support/capture_fixture.hpp"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
using records::CaptureState;

records::TakeOptions on_sound(std::optional<float> stop_after, bool keep_going = false) {
    records::TakeOptions o;
    o.start_on_sound = true;
    o.stop_after = stop_after;
    o.keep_going = keep_going;
    o.threshold_db = -20.0f;  // 0.1
    return o;
}

std::vector<float> constant(std::size_t samples, float value) {
    return std::vector<float>(samples, value);
}

struct Session {
    testing::TakesFixture fx;
    base::FakeClock clock;
    std::vector<std::pair<FinishedTake, bool>> landed;
    std::unique_ptr<TakeSession> s;

    explicit Session(records::TakeOptions options, std::uint32_t rate = 1000,
                     std::uint16_t channels = 1, bool system_or_app = true) {
        s = std::make_unique<TakeSession>(fx.context(), "Desktop audio", options, system_or_app,
                                          rate, channels, clock,
                                          [this](FinishedTake take, bool inline_landing) {
                                              landed.emplace_back(std::move(take), inline_landing);
                                          });
    }
    void feed(std::size_t samples, float value) {
        process_capture_chunk(*s, constant(samples, value));
    }
};

TEST(TakeSession, BlockSizesFollowTheRate) {
    struct Case {
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint32_t level_block, bar_block;
        std::size_t preroll;
    };
    for (const Case& c : {Case{48000, 2, 240, 1200, 48000}, Case{44100, 1, 220, 1102, 22050},
                          Case{300, 1, 1, 7, 150}, Case{70, 1, 1, 1, 35}, Case{0, 0, 1, 1, 0}}) {
        testing::TakesFixture fx;
        base::FakeClock clock;
        TakeSession s(fx.context(), "x", {}, true, c.rate, c.channels, clock);
        EXPECT_EQ(s.level_block, c.level_block) << c.rate;
        EXPECT_EQ(s.bar_block, c.bar_block) << c.rate;
        EXPECT_EQ(s.preroll_capacity, c.preroll) << c.rate;
    }
}

TEST(TakeSession, StartsOnSoundOnlyAfterEightBlocksAndKeepsThePreroll) {
    Session t(on_sound(std::nullopt));
    // Loud from the start: blocks 1 to 7 can't start a take, block 8 does.
    t.feed(35, 0.5f);
    EXPECT_EQ(t.s->state, CaptureState::kArmed);
    t.feed(5, 0.5f);
    ASSERT_EQ(t.s->state, CaptureState::kRecording);
    EXPECT_EQ(t.s->take_file->frames_written, 40u);  // the pre-roll, oldest first
    EXPECT_TRUE(t.s->preroll.empty());
    EXPECT_EQ(t.fx.dot_calls(), std::vector<bool>{true});
    EXPECT_FLOAT_EQ(t.s->take_threshold, 0.1f);

    // A level exactly at the threshold doesn't start a take.
    Session equal(on_sound(std::nullopt));
    equal.feed(100, std::pow(10.0f, -20.0f / 20.0f));
    EXPECT_EQ(equal.s->state, CaptureState::kArmed);

    // The pre-roll keeps only the newest half second.
    Session longer(on_sound(std::nullopt));
    longer.feed(2000, 0.01f);
    longer.feed(5, 0.5f);
    ASSERT_EQ(longer.s->state, CaptureState::kRecording);
    EXPECT_EQ(longer.s->take_file->frames_written, 500u);
}

TEST(TakeSession, EndsOnSilenceAndLandsInlineOrRearms) {
    Session t(on_sound(0.05f));
    t.feed(100, 0.0f);
    t.feed(200, 0.5f);
    ASSERT_EQ(t.s->state, CaptureState::kRecording);
    t.feed(45, 0.0f);  // 9 silent blocks: not yet
    EXPECT_EQ(t.s->state, CaptureState::kRecording);
    t.feed(5, 0.0f);
    EXPECT_EQ(t.s->state, CaptureState::kIdle);
    ASSERT_EQ(t.landed.size(), 1u);
    EXPECT_TRUE(t.landed[0].second);  // landed on the controller thread
    EXPECT_EQ(t.landed[0].first.label, "Desktop audio");
    EXPECT_FLOAT_EQ(t.landed[0].first.threshold, 0.1f);
    EXPECT_EQ(t.s->takes, 1u);
    EXPECT_EQ(t.fx.dot_calls(), (std::vector<bool>{true, false}));
    // The status sent at the end shows the new state and the count before this take.
    ASSERT_EQ(t.fx.events.count("take-status"), 1u);
    EXPECT_NE(t.fx.events.payloads("take-status")[0].find("\"state\":\"idle\""), std::string::npos);
    EXPECT_NE(t.fx.events.payloads("take-status")[0].find("\"takes\":0"), std::string::npos);
    // The file holds the pre-roll and everything after it, header complete.
    auto reader = WavReader::open(t.landed[0].first.path);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ((*reader)->samples(), 105u + 195u + 50u);

    Session again(on_sound(0.05f, true));
    again.feed(100, 0.0f);
    again.feed(50, 0.5f);
    again.feed(50, 0.0f);
    EXPECT_EQ(again.s->state, CaptureState::kArmed);
    ASSERT_EQ(again.landed.size(), 1u);
    EXPECT_FALSE(again.landed[0].second);  // on a thread of its own
    // The history is still there: the next loud block starts the next take at once.
    again.feed(5, 0.5f);
    EXPECT_EQ(again.s->state, CaptureState::kRecording);
}

TEST(TakeSession, SilenceThresholdAndStopAfterEdges) {
    // A level exactly at the silence threshold counts as sound.
    Session t(on_sound(0.05f));
    t.feed(100, 0.0f);
    t.feed(5, 0.5f);
    t.feed(500, std::pow(10.0f, -20.0f / 20.0f));
    EXPECT_EQ(t.s->state, CaptureState::kRecording);
    EXPECT_EQ(t.s->silent_frames, 0u);

    // No stopAfter: silence never ends a take.
    Session forever(on_sound(std::nullopt));
    forever.feed(100, 0.0f);
    forever.feed(5, 0.5f);
    forever.feed(5000, 0.0f);
    EXPECT_EQ(forever.s->state, CaptureState::kRecording);
    EXPECT_FLOAT_EQ(take_status_snapshot(*forever.s).silent_for, 5.0f);

    // stopAfter 0 ends the take at the next block boundary, sound or not.
    Session zero(on_sound(0.0f));
    zero.feed(100, 0.0f);
    zero.feed(5, 0.5f);
    EXPECT_EQ(zero.s->state, CaptureState::kRecording);
    zero.feed(5, 0.5f);
    EXPECT_EQ(zero.s->state, CaptureState::kIdle);
}

TEST(TakeSession, FifteenMinutesEndTheTakeWithANoticeWhateverKeepGoingSays) {
    Session t(on_sound(std::nullopt, true), 100);
    t.feed(10, 0.0f);
    t.feed(1, 0.5f);
    ASSERT_EQ(t.s->state, CaptureState::kRecording);
    t.feed(900 * 100 - 12, 0.5f);
    EXPECT_EQ(t.s->state, CaptureState::kRecording);
    t.feed(1, 0.5f);
    EXPECT_EQ(t.s->state, CaptureState::kIdle);
    ASSERT_EQ(t.landed.size(), 1u);
    EXPECT_TRUE(t.landed[0].second);
    EXPECT_EQ(t.fx.events.payloads("take-notice"),
              std::vector<std::string>{"{\"message\":\"Takes stop at 15 minutes. This one is "
                                       "kept.\",\"tone\":\"info\",\"settings\":null}"});
}

TEST(TakeSession, ATakeEndsWithANoticeBeforeItsFileWouldPassTheWavLimit) {
    Session t(on_sound(std::nullopt, true), 1000, 2);
    t.s->max_take_bytes = 8 * 1000;  // as if the limit were 1000 stereo frames away
    start_take(*t.s);
    t.feed(2 * 1000, 0.5f);
    EXPECT_EQ(t.s->state, CaptureState::kRecording);
    t.feed(2, 0.5f);
    EXPECT_EQ(t.s->state, CaptureState::kIdle);  // whatever keepGoing says
    ASSERT_EQ(t.landed.size(), 1u);
    auto reader = WavReader::open(t.landed[0].first.path);
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->samples(), 2u * 1000u);  // every whole frame that fits
    EXPECT_EQ(t.fx.events.payloads("take-notice"),
              std::vector<std::string>{"{\"message\":\"Takes stop before 4 GB, the most a WAV file "
                                       "can hold. This one is kept.\",\"tone\":\"info\","
                                       "\"settings\":null}"});
}

TEST(TakeSession, NamesTakesByLocalTimeAndNumbersRepeats) {
    records::TakeOptions options;
    options.utc_offset = -300;
    Session t(options);
    t.clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1704074400)));
    start_take(*t.s);  // 2024-01-01 02:00:00 UTC
    ASSERT_TRUE(t.s->take_file);
    EXPECT_EQ(t.s->take_file->path.filename(), "Desktop audio 21.00.00.wav");
    EXPECT_FLOAT_EQ(t.s->take_threshold, 0.001f);  // no floor measured yet
    end_take(*t.s, true);
    start_take(*t.s);
    ASSERT_TRUE(t.s->take_file);
    EXPECT_EQ(t.s->take_file->path.filename(), "Desktop audio 21.00.00 2.wav");
}

TEST(TakeSession, LabelsFromOtherProgramsBecomeSafeFileNames) {
    testing::TakesFixture fx;
    base::FakeClock clock;
    TakeSession s(fx.context(), "../../evil/name:*?", {}, true, 1000, 1, clock);
    start_take(s);
    ASSERT_TRUE(s.take_file);
    EXPECT_EQ(s.take_file->path.parent_path(), fx.takes_dir / ".incoming");
    EXPECT_EQ(s.take_file->path.filename().string().substr(0, 10), "evil name ");
}

TEST(TakeSession, HeaderIsRewrittenEverySecondSoACutFileStillDescribesItsAudio) {
    Session t({});
    start_take(*t.s);
    t.feed(300, 0.25f);
    t.clock.advance(1s);
    t.feed(10, 0.25f);
    // Read the file as it lies on disk while the take goes on.
    auto reader = WavReader::open(t.s->take_file->path);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ((*reader)->samples(), 310u);
}

TEST(TakeSession, SnapshotLevelsBarsAndNothingYet) {
    Session t({}, 1000, 1, true);
    t.s->options.start_on_sound = true;
    std::vector<float> odd = {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f, 0.0f};
    process_capture_chunk(*t.s, odd);
    EXPECT_EQ(t.s->level, 0.0f);  // NaN never raises a peak
    t.clock.advance(6s);
    EXPECT_FALSE(take_status_snapshot(*t.s).nothing_yet);  // exactly 6 s
    t.clock.advance(1ms);
    EXPECT_TRUE(take_status_snapshot(*t.s).nothing_yet);

    std::vector<float> inf(25, std::numeric_limits<float>::infinity());
    process_capture_chunk(*t.s, inf);
    TakeStatus status = take_status_snapshot(*t.s);
    EXPECT_TRUE(std::isinf(status.level));
    EXPECT_EQ(status.bars, std::vector<float>{1.0f});
    EXPECT_FALSE(status.nothing_yet);                      // something was heard
    EXPECT_TRUE(take_status_snapshot(*t.s).bars.empty());  // each bar is sent once

    Session input({}, 1000, 1, false);
    input.clock.advance(10s);
    EXPECT_FALSE(take_status_snapshot(*input.s).nothing_yet);

    // A trailing partial frame is ignored: 11 samples of stereo are 5 frames.
    Session stereo({}, 1000, 2);
    process_capture_chunk(*stereo.s, constant(11, 0.1f));
    EXPECT_EQ(stereo.s->preroll.size(), 10u);
}

TEST(TakeSession, AutomaticThresholdFollowsTheTwentiethPercentileFloor) {
    Session t({});
    // 20 blocks: 4 quiet, then 16 at 0.01 -> index 20/5 = 4 of the sorted history.
    t.feed(20, 0.001f);
    t.feed(80, 0.01f);
    EXPECT_FLOAT_EQ(t.s->floor, 0.01f);
    EXPECT_FLOAT_EQ(current_threshold(*t.s), 0.04f);
    t.s->options.threshold_db = 10.0f;  // clamped to 1.0
    EXPECT_FLOAT_EQ(current_threshold(*t.s), 1.0f);
}

}  // namespace
}  // namespace vesk::capture
