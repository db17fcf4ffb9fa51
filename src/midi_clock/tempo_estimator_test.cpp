#include "midi_clock/tempo_estimator.hpp"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::midi_clock {
namespace {

constexpr double kMicrosPerTick120 = 2'500'000.0 / 120;  // 20,833.3 µs

// Feeds timing clock at `bpm` from `start` µs on (layer and arrival times equal, plus
// optional jitter on the layer time); returns the reports with the window size each
// was made at.
struct Report {
    double bpm;
    std::size_t window;
    int tick;
};

struct Feeder {
    TempoEstimator estimator;
    double now = 0;  // µs
    std::vector<Report> reports;
    std::mt19937 rng{7};

    void ticks(double bpm, int count, double jitter_us = 0) {
        std::uniform_real_distribution<double> jitter(-jitter_us, jitter_us);
        for (int i = 0; i < count; ++i) {
            const double t = now + (jitter_us > 0 ? jitter(rng) : 0.0);
            send(static_cast<std::uint64_t>(std::llround(t)), 0xF8, i);
            now += 2'500'000.0 / bpm;
        }
    }
    void send(std::uint64_t t, std::uint8_t status, int index = -1) {
        if (auto bpm = estimator.step(t, static_cast<std::uint64_t>(std::llround(now)), status))
            reports.push_back({*bpm, estimator.window_size(), index});
    }
};

TEST(TempoEstimator, SteadyClockIsReportedAtTwoBeatsAndNotAgain) {
    Feeder f;
    f.ticks(120, 400);
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.reports[0].bpm, 120.0);
    EXPECT_EQ(f.reports[0].window, 49u);
    // The first quarter second (12 ticks after the origin) only checks the timestamps.
    EXPECT_EQ(f.reports[0].tick, 12 + 48);
    EXPECT_EQ(f.estimator.timing_source(), TempoEstimator::TimingSource::kLayerTimestamps);
}

TEST(TempoEstimator, HalfTempoNeedsAFullWindow) {
    Feeder f;
    f.ticks(127.5, 300);
    ASSERT_FALSE(f.reports.empty());
    EXPECT_EQ(f.reports[0].bpm, 127.5);
    EXPECT_EQ(f.reports[0].window, 97u);
}

TEST(TempoEstimator, TempoChangeStartsAFreshWindow) {
    Feeder f;
    f.ticks(120, 200);
    const std::size_t before = f.reports.size();
    f.ticks(90, 200);
    ASSERT_EQ(f.reports.size(), before + 1);
    EXPECT_EQ(f.reports.back().bpm, 90.0);
    // Reported once the new tempo again fills two beats, counted from the first tick of
    // the new tempo that the recent fit saw as a change.
    EXPECT_EQ(f.reports.back().window, 49u);
    EXPECT_LT(f.reports.back().tick, 49 + 25);
}

TEST(TempoEstimator, SmallJitterGivesNoNewReport) {
    Feeder f;
    f.ticks(120, 1500, 300);  // ±0.3 ms on every tick, as a DAW's MIDI driver might
    ASSERT_GE(f.reports.size(), 1u);
    for (const Report& r : f.reports)
        EXPECT_NEAR(r.bpm, 120.0, 0.2);
    EXPECT_LE(f.reports.size(), 3u);
}

TEST(TempoEstimator, GapsAndTransportMessagesStartAfresh) {
    for (const std::uint8_t reset :
         {std::uint8_t{0xFA}, std::uint8_t{0xFB}, std::uint8_t{0xFC}, std::uint8_t{0}}) {
        Feeder f;
        f.ticks(120, 100);
        ASSERT_EQ(f.reports.size(), 1u);
        if (reset)
            f.send(static_cast<std::uint64_t>(f.now), reset);
        else
            f.now += 300'000;  // a pause of more than a quarter second
        f.ticks(120, 60);
        ASSERT_EQ(f.reports.size(), 2u) << int(reset);  // reported again, as a first report
        EXPECT_EQ(f.reports[1].window, 49u);
    }
}

TEST(TempoEstimator, UntrustedTimestampsAreReplacedByArrivalTimes) {
    for (const double rate : {0.25, 3.0}) {
        TempoEstimator e;
        std::vector<double> reports;
        for (int i = 0; i < 200; ++i) {
            const double arrival = i * kMicrosPerTick120;
            const auto ts = static_cast<std::uint64_t>(std::llround(arrival * rate));
            if (auto bpm = e.step(ts, static_cast<std::uint64_t>(std::llround(arrival)), 0xF8))
                reports.push_back(*bpm);
        }
        EXPECT_EQ(e.timing_source(), TempoEstimator::TimingSource::kArrival) << rate;
        EXPECT_EQ(reports, (std::vector<double>{120.0})) << rate;
    }
}

TEST(TempoEstimator, TempoAboveAThousandIsNeverReported) {
    Feeder f;
    f.ticks(1200, 3000);
    EXPECT_TRUE(f.reports.empty());
}

TEST(TempoEstimator, FitOfAStraightLine) {
    TickWindow w;
    EXPECT_FALSE(fit_tick_interval(w, 0));
    for (std::uint64_t i = 0; i < 120; ++i)  // more than fit: the oldest go
        w.push(1000 + i * 500);
    EXPECT_EQ(w.size(), TickWindow::kCapacity);
    EXPECT_EQ(w[0], 1000 + 23 * 500u);
    auto fit = fit_tick_interval(w, 0);
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->slope, 500.0);
    EXPECT_NEAR(fit->standard_error, 0.0, 1e-9);
    EXPECT_FALSE(fit_tick_interval(w, w.size() - 2));
    w.keep_newest_only();
    EXPECT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], 1000 + 119 * 500u);
}

}  // namespace
}  // namespace vesk::midi_clock
