/*
 * Runs the extractor on synthetic tones, chords, noise, clicks and silence whose right answers can
 * be worked out by hand, and checks framing, gates, pitch, chroma and vector slots against them. A
 * second group of checks demands equality bit for bit: partial against full extraction, threads
 * against a single call, and the constant-block memo against a fresh analysis. Those comparisons
 * go through memcmp, because unset vector slots are NaN and NaN never equals itself.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "features/constant_block.hpp"
#include "features/feature_set.hpp"
#include "records/feature_blob.hpp"
#include "test_support/audio_files.hpp"

namespace vesk::features {
namespace {

// Sums sines of amplitude 0.25, so three notes stay within 0.75. The inner loop indexes by the
// length of `out`, so each tone must have at least seconds * rate samples, rounded down.
std::vector<float> chord(const std::vector<double>& hz, double seconds, unsigned rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (const double f : hz) {
        const auto t = test::tone(f, seconds, 0.25, rate).samples;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] += t[i];
    }
    return out;
}

// Sorts class indices by strength, keeps the strongest `count` and puts those back in ascending
// order. A chord can then be compared as a set, whichever of its notes came out loudest. `count`
// must not exceed 12, or resize would pad the list with class 0.
std::vector<std::size_t> top_classes(const Chroma12& c, std::size_t count) {
    std::vector<std::size_t> idx(12);
    std::iota(idx.begin(), idx.end(), 0);
    std::sort(idx.begin(), idx.end(), [&](auto a, auto b) { return c[a] > c[b]; });
    idx.resize(count);
    std::sort(idx.begin(), idx.end());
    return idx;
}

TEST(ExtractFeatures, GatesGiveNothing) {
    const auto tone = test::tone(440.0, 0.5, 0.5, 8000).samples;
    EXPECT_FALSE(extract_features({}, 44100));
    EXPECT_FALSE(extract_features(tone, 3999));
    // The same samples pass once they are declared as 4000 Hz, the lowest rate accepted; 3999
    // above is the last one refused.
    EXPECT_TRUE(extract_features(tone, 4000));
    EXPECT_FALSE(extract_features(std::vector<float>(44100, 0.0f), 44100));
    // -110 dB: below the silence gate.
    EXPECT_FALSE(extract_features(test::tone(440.0, 0.5, 4e-6, 44100).samples, 44100));
}

TEST(ExtractFeatures, FramingAndEnvelopeSizes) {
    struct Case {
        unsigned rate;
        std::size_t hop;
        std::size_t n;
    };
    // The frame is 1024 samples below 32000 Hz and 2048 from there up, with a hop of a quarter
    // frame, so the 22050 Hz case covers the short frame.
    for (const Case c : {Case{44100, 512, 2048}, Case{22050, 256, 1024}, Case{48000, 512, 2048}}) {
        const auto tone = test::tone(440.0, 1.0, 0.5, c.rate).samples;
        const auto f = extract_features(tone, c.rate);
        ASSERT_TRUE(f) << c.rate;
        // Rounded up, since a last partial hop still gets a frame: 44100 samples at hop 512 make
        // 87 frames, not 86.
        const std::size_t frames = (tone.size() + c.hop - 1) / c.hop;
        EXPECT_EQ(f->flux.size(), frames);
        EXPECT_EQ(f->low_flux.size(), frames);
        // Flux is the rise over the frame before, and the first frame has none.
        EXPECT_EQ(f->flux[0], 0.0f);
        EXPECT_FLOAT_EQ(f->frames_per_second,
                        static_cast<float>(c.rate) / static_cast<float>(c.hop));
        // The first frame's time is its middle: 1024 samples in, about 23 ms at 44100 Hz.
        EXPECT_DOUBLE_EQ(f->first_frame_time, static_cast<double>(c.n) / (2.0 * c.rate));
    }
    const auto f = extract_features(test::tone(440.0, 1.0, 0.5, 44100).samples, 44100);
    EXPECT_FLOAT_EQ(f->frames_per_second, 86.1328125f);

    // 100 loud samples: one frame, envelopes {0}, deviations 0.
    const auto tiny = extract_features(test::noise(100.0 / 44100.0, 0.5, 44100).samples, 44100);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->flux, std::vector<float>{0.0f});
    EXPECT_EQ(tiny->low_flux, std::vector<float>{0.0f});
    // Slots 13 to 25 hold the deviations of the 13 coefficients. With one active frame the mean
    // square equals the squared mean, and the 64-bit sums make the difference exactly 0.
    for (std::size_t i = 13; i <= 25; ++i)
        EXPECT_EQ(tiny->vector[i], 0.0f) << i;
}

TEST(ExtractFeatures, StartsWithSound) {
    // Half a second is 22050 zeros, so the 2048 samples of frame 0 lie wholly in the silence and
    // fall below the gate, 50 dB under the loudest frame.
    auto late = test::silence(0.5, 44100).samples;
    const auto tone = test::tone(440.0, 0.5, 0.5, 44100).samples;
    late.insert(late.end(), tone.begin(), tone.end());
    const auto quiet_start = extract_features(late, 44100);
    ASSERT_TRUE(quiet_start);
    EXPECT_FALSE(quiet_start->starts_with_sound);
    EXPECT_TRUE(extract_features(tone, 44100)->starts_with_sound);
}

TEST(ExtractFeatures, ToneGivesPitchChromaAndVector) {
    const auto tone = test::tone(440.0, 1.0, 0.5, 44100).samples;
    const auto f = extract_features(tone, 44100);
    ASSERT_TRUE(f);
    const auto& v = f->vector;
    ASSERT_TRUE(f->f0_hz);
    EXPECT_NEAR(*f->f0_hz, 440.0f, 2.0f);
    EXPECT_NEAR(v[42], std::log2(440.0f), 0.01f);
    EXPECT_GT(f->pitch_confidence, 0.8f);
    EXPECT_EQ(v[43], f->pitch_confidence);
    // 440 Hz is an A, which is fine bin 90 here and class 9, counted from C, in the check below.
    EXPECT_EQ(
        std::max_element(f->fine_chroma.begin(), f->fine_chroma.end()) - f->fine_chroma.begin(),
        90);
    EXPECT_EQ(top_classes(f->chroma12, 1), std::vector<std::size_t>{9});
    EXPECT_GT(f->tonalness, 0.9f);
    EXPECT_EQ(v[44], f->tonalness);
    // Slots 30 to 41 are a copy of chroma12, whose shares add up to 1.
    EXPECT_NEAR(std::accumulate(v.begin() + 30, v.begin() + 42, 0.0f), 1.0f, 1e-5f);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(v[30 + i], f->chroma12[i]);
    // Centroid near the tone; the loudest frame of a 0.5 sine: 10 log10(0.125) dB.
    EXPECT_NEAR(v[59], 440.0f, 60.0f);
    // Slot 26 is the mean log10 of the centroid over the active frames, so slot 59 is their
    // geometric mean in Hz.
    EXPECT_FLOAT_EQ(v[59], std::pow(10.0f, v[26]));
    EXPECT_NEAR(v[60], 10.0f * std::log10(0.125f), 0.05f);
    // The extractor fills the vector with NaN before writing it, so a finite value in all 61 slots
    // shows that none was left out. Slot 42 is finite only because a pitch was found.
    for (std::size_t i = 0; i < 61; ++i)
        EXPECT_TRUE(std::isfinite(v[i])) << i;
}

TEST(ExtractFeatures, ChordsAndNoise) {
    struct Case {
        std::vector<double> hz;
        std::vector<std::size_t> classes;
    };
    const std::vector<Case> cases = {
        {{261.63, 329.63, 392.00}, {0, 4, 7}},  // C major
        {{220.00, 261.63, 329.63}, {0, 4, 9}},  // A minor
        {{293.66, 369.99, 440.00}, {2, 6, 9}},  // D major
    };
    for (const auto& c : cases) {
        const auto f = extract_features(chord(c.hz, 2.0, 44100), 44100);
        ASSERT_TRUE(f);
        EXPECT_EQ(top_classes(f->chroma12, 3), c.classes);
    }
    const auto noise = extract_features(test::noise(1.0, 0.5, 44100).samples, 44100);
    ASSERT_TRUE(noise);
    EXPECT_FALSE(noise->f0_hz);
    // Without a pitch, slot 42 keeps its NaN while the confidence in slot 43 is written as 0.
    EXPECT_TRUE(std::isnan(noise->vector[42]));
    EXPECT_EQ(noise->vector[43], 0.0f);
    EXPECT_LT(noise->tonalness, 0.3f);
    // Slot 28 is the mean flatness in dB, where 0 means equal power in all the bins measured; -10
    // would be a geometric mean a tenth of the arithmetic one.
    EXPECT_GT(noise->vector[28], -10.0f);  // white noise is spectrally flat
    EXPECT_NEAR(std::accumulate(noise->vector.begin() + 30, noise->vector.begin() + 42, 0.0f), 1.0f,
                1e-5f);
}

// A later block of a long file asks only for the onset envelopes, and the fine chroma
// while its key is searched: those must be what a full extraction gives, bit for bit,
// and absent in the same cases.
TEST(ExtractFeatures, PartialExtractionMatchesTheFullOne) {
    std::vector<float> late_start(44100, 0.0f);
    const auto tail = chord({220.0, 277.18, 329.63}, 2.0, 44100);
    late_start.insert(late_start.end(), tail.begin(), tail.end());
    struct Signal {
        std::vector<float> x;
        unsigned rate;
    };
    // The zeros and the 4e-6 tone give no features at all and cover the absent case. The 0.01 s
    // tone is 441 samples, less than one hop, and covers a single frame.
    const std::vector<Signal> signals = {
        {chord({261.63, 329.63, 392.0}, 3.0, 44100), 44100},
        {test::noise(2.0, 0.3, 22050).samples, 22050},
        {test::clicks(120.0, 4.0, 48000).samples, 48000},
        {late_start, 44100},
        {std::vector<float>(20000, 0.0f), 44100},
        {test::tone(440.0, 0.5, 4e-6, 44100).samples, 44100},
        {test::tone(440.0, 0.01, 0.5, 44100).samples, 44100},
    };
    const auto same = [](std::span<const float> a, std::span<const float> b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
    };
    for (std::size_t i = 0; i < signals.size(); ++i) {
        const auto full = extract_features(signals[i].x, signals[i].rate);
        for (const bool chroma : {true, false}) {
            const auto part = extract_features(signals[i].x, signals[i].rate, {false, chroma});
            ASSERT_EQ(part.has_value(), full.has_value()) << i;
            // The assertion above has shown that `part` is empty too, so there is nothing to
            // dereference.
            if (!full)
                continue;
            EXPECT_TRUE(same(part->flux, full->flux)) << i;
            EXPECT_TRUE(same(part->low_flux, full->low_flux)) << i;
            EXPECT_EQ(part->frames_per_second, full->frames_per_second) << i;
            EXPECT_EQ(part->first_frame_time, full->first_frame_time) << i;
            EXPECT_EQ(part->starts_with_sound, full->starts_with_sound) << i;
            // Without chroma the extractor returns before it writes these fields, so they are
            // compared only when asked for.
            if (chroma) {
                EXPECT_TRUE(same(part->fine_chroma, full->fine_chroma)) << i;
                EXPECT_TRUE(same(part->fine_chroma_damped, full->fine_chroma_damped)) << i;
            }
        }
    }
}

TEST(ExtractFeatures, StoredBlobAndThreadsAgree) {
    const auto clicks = test::clicks(120.0, 3.0, 44100).samples;
    const auto f = extract_features(clicks, 44100);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->vector[58], 2.0f, 0.7f);  // about two onsets per second at 120 bpm
    const auto blob = records::encode_feature_blob(f->vector);
    ASSERT_EQ(blob.size(), records::kFeatureBlobBytes);
    const auto back = records::decode_feature_blob(blob);
    ASSERT_EQ(back.size(), 61u);
    // A NaN slot must come back as NaN, and == is false for NaN, hence the second test.
    for (std::size_t i = 0; i < 61; ++i)
        EXPECT_TRUE(back[i] == f->vector[i] || (std::isnan(back[i]) && std::isnan(f->vector[i])))
            << i;

    // Several threads at once (each with its own plans) give the same vector.
    const auto tone = chord({261.63, 329.63, 392.00}, 1.0, 44100);
    const auto reference = extract_features(tone, 44100);
    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock. The results are read only after the joins.
    std::vector<std::optional<FeatureSet>> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = extract_features(tone, 44100); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(std::memcmp(r->vector.data(), reference->vector.data(), sizeof(float) * 61), 0);
    }
}

}  // namespace
}  // namespace vesk::features

namespace vesk::features {
namespace {

// The same figures, bit for bit (NaN slots included).
bool same_features(const std::optional<FeatureSet>& a, const std::optional<FeatureSet>& b) {
    // Two absent results count as the same; one absent and one present do not.
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    const auto bits_equal = [](std::span<const float> x, std::span<const float> y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * 4) == 0;
    };
    // chroma12, tonalness and pitch confidence need no check of their own, as a full extraction
    // copies them into the vector.
    return bits_equal(a->vector, b->vector) && bits_equal(a->flux, b->flux)
           && bits_equal(a->low_flux, b->low_flux) && bits_equal(a->fine_chroma, b->fine_chroma)
           && bits_equal(a->fine_chroma_damped, b->fine_chroma_damped) && a->f0_hz == b->f0_hz
           && a->starts_with_sound == b->starts_with_sound;
}

// A run of blocks of one value (the -1.0 that zeros decode to in an 8-bit file, digital
// silence) gives each block the features that analysing it gives; any other block, or
// another length, value or set of parts, is analysed.
TEST(ConstantBlockFeatures, GivesWhatAnalysingTheBlockGives) {
    const unsigned rate = 8000;
    const std::vector<float> dc(45 * rate, -1.0f);
    const std::vector<float> shorter(20 * rate, -1.0f);
    const std::vector<float> silence(45 * rate, 0.0f);
    std::vector<float> almost = dc;
    // One changed sample deep inside the block, with both ends still -1.0: a comparison of the
    // ends alone would take it for constant.
    almost[12345] = -0.99f;
    const FeatureParts all;
    const FeatureParts onsets{false, false};
    // One memo serves all the calls below, so their order matters: a result wrongly kept from an
    // earlier call would show up in a later one.
    ConstantBlockFeatures memo;
    const auto first = memo.extract(dc, rate, all);
    ASSERT_TRUE(first);
    EXPECT_TRUE(same_features(first, extract_features(dc, rate, all)));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(same_features(memo.extract(dc, rate, all), first));
    EXPECT_TRUE(same_features(memo.extract(dc, rate, onsets), extract_features(dc, rate, onsets)));
    EXPECT_TRUE(
        same_features(memo.extract(almost, rate, all), extract_features(almost, rate, all)));
    EXPECT_TRUE(
        same_features(memo.extract(shorter, rate, all), extract_features(shorter, rate, all)));
    // At 16000 Hz the frame is still 1024 samples, but bin frequencies and frame times differ, so
    // equal samples alone do not make it the same block.
    EXPECT_TRUE(same_features(memo.extract(dc, 16000, all), extract_features(dc, 16000, all)));
    EXPECT_FALSE(memo.extract(silence, rate, all));
    // The last constant block was silence, which gave nothing; the -1.0 block must get its own
    // features again, not that empty result.
    EXPECT_TRUE(same_features(memo.extract(dc, rate, all), first));
}

}  // namespace
}  // namespace vesk::features
