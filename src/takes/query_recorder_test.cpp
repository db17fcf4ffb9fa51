/*
 * Runs the recorder on real threads against a scripted device that delivers pushed samples at 1000
 * Hz. Level reports are collected as they arrive, and the tests poll them for the one marked done.
 * The trim is tested apart, on sample buffers made by hand.
 */
#include "takes/query_recorder.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/capture_fixture.hpp"

namespace vesk::takes {
namespace {

using namespace std::chrono_literals;

// Reports arrive on the recorder thread while the test thread counts them, so both go through the
// mutex.
struct Levels {
    std::mutex mu;
    std::vector<records::RecordLevel> reports;
    LevelCallback callback() {
        return std::make_shared<const std::function<void(const records::RecordLevel&)>>(
            [this](const records::RecordLevel& r) {
                std::lock_guard lock(mu);
                reports.push_back(r);
            });
    }
    std::size_t done_count() {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (const auto& r : reports)
            n += r.done ? 1 : 0;
        return n;
    }
};

class QueryRecorder : public ::testing::Test {
  protected:
    // Cancelling does nothing on an empty slot, so this suits every test, including one that an
    // assertion ended early.
    void TearDown() override { cancel_query_recording(slot_); }
    std::shared_ptr<capture::testing::ScriptedDevice> device_ =
        std::make_shared<capture::testing::ScriptedDevice>();
    RecorderSlot slot_;
    // In order: ready, result, report, limit, cap. The 60 s limit keeps a recorder from ending by
    // itself unless a test lowers it.
    RecorderTimes times_{2000ms, 2000ms, 10ms, 60.0f, 8.5f};
    Levels levels_;
};

TEST_F(QueryRecorder, RecordsTheDefaultInputUntilStoppedAndStartsOnlyOnce) {
    EXPECT_EQ(stop_query_recording(slot_, times_).error().message, "Nothing is being recorded");
    ASSERT_TRUE(start_query_recording(slot_, device_, levels_.callback(), times_));
    // The second start succeeds without opening another stream, so the count below stays at 1.
    ASSERT_TRUE(start_query_recording(slot_, device_, levels_.callback(), times_));
    EXPECT_EQ(device_->source->opened, 1);
    EXPECT_TRUE(device_->source->push(std::vector<float>(100, 0.5f)));
    auto recording = stop_query_recording(slot_, times_);
    ASSERT_TRUE(recording) << recording.error().message;
    EXPECT_EQ(recording->rate, 1000u);
    EXPECT_EQ(recording->samples, std::vector<float>(100, 0.5f));
    // A stop message leaves the loop before another report is made, so none is marked done.
    EXPECT_EQ(levels_.done_count(), 0u);
    EXPECT_EQ(stop_query_recording(slot_, times_).error().message, "Nothing is being recorded");
}

TEST_F(QueryRecorder, StopsByItselfAtTheLimitKeepingAtMostTheCap) {
    times_.limit_seconds = 0.1f;
    times_.cap_seconds = 0.2f;  // 200 samples at 1000 Hz
    ASSERT_TRUE(start_query_recording(slot_, device_, levels_.callback(), times_));
    EXPECT_TRUE(device_->source->push(std::vector<float>(500, 0.25f)));
    // Polls 400 times at 5 ms, about 2 s, before giving up.
    for (int i = 0; i < 400 && levels_.done_count() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(levels_.done_count(), 1u);
    // The recorder ended at its limit, yet its result stays in the channel until this stop
    // collects it.
    auto recording = stop_query_recording(slot_, times_);
    ASSERT_TRUE(recording) << recording.error().message;
    EXPECT_EQ(recording->samples.size(), 200u);

    // A finished recording left in the slot is replaced by a new start.
    ASSERT_TRUE(start_query_recording(slot_, device_, levels_.callback(), times_));
    for (int i = 0; i < 400 && levels_.done_count() < 2; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(start_query_recording(slot_, device_, levels_.callback(), times_));
    // Three streams: the first, the one after it was collected, and the one replacing the
    // uncollected recording.
    EXPECT_EQ(device_->source->opened, 3);
    cancel_query_recording(slot_);
    EXPECT_EQ(stop_query_recording(slot_, times_).error().message, "Nothing is being recorded");
}

TEST(TrimQueryRecording, KeepsTheSoundWithItsMargins) {
    // 1000 Hz: 10 samples before the first loud one, 50 after the last.
    std::vector<float> samples(1000, 0.0f);
    samples[300] = 0.5f;
    samples[600] = -1.0f;
    // The threshold is 0.05, so the last loud sample remains 600.
    samples[700] = 0.04f;  // under 5 % of the peak
    const QueryRecording recording{samples, 1000};
    auto kept = trim_query_recording(recording);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->data() - recording.samples.data(), 290);
    EXPECT_EQ(kept->size(), 600u - 290u + 50u);

    const std::string quiet =
        "Brimloft Rururazer couldn't hear anything. Check in your desktop's sound settings that "
        "the "
        "microphone is chosen as the input and isn't muted.";
    EXPECT_EQ(trim_query_recording({{}, 1000}).error().message, quiet);
    // The silence limit is a fixed peak: 0.0009 is under it, while 0.001 itself passes.
    EXPECT_EQ(trim_query_recording({std::vector<float>(10, 0.0009f), 1000}).error().message, quiet);
    EXPECT_TRUE(trim_query_recording({std::vector<float>(10, 0.001f), 1000}));
}

}  // namespace
}  // namespace vesk::takes
