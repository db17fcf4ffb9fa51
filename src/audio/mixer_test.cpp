#include "audio/mixer.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "audio/mixer_rewind.hpp"

namespace vesk::audio {
namespace {

struct CountingSink final : EndedSink {
    std::vector<std::int64_t> ids;
    void post_ended(const Ended& e) noexcept override {
        if (!e.over)
            ids.push_back(e.id);
        finals += e.over && !e.released ? 1 : 0;
    }
    int finals = 0;
};

std::shared_ptr<dsp::ProcessedRegion> constant_region(std::size_t frames, float v = 0.5f) {
    auto r = std::make_shared<dsp::ProcessedRegion>();
    r->samples.assign(2 * frames, v);
    r->frames = frames;
    r->sample_rate = 48000;
    r->end_frame = frames;
    return r;
}

Voice voice_of(std::shared_ptr<const dsp::ProcessedRegion> region, std::int64_t id = 1) {
    Voice v;
    v.audio.region = std::move(region);
    v.id = id;
    return v;
}

TEST(Mixer, RampsEndsAndRelease) {
    Mixer m = mixer_new(48000, 1.0f);
    m.voices.push_back(voice_of(constant_region(1000), 5));
    auto released = voice_of(constant_region(500), 6);
    released.released = true;
    released.gain = 1.0f;
    released.target = 0;
    m.voices.push_back(std::move(released));
    std::vector<float> buf(2 * 1200);
    CountingSink sink;
    mix_voices(m, buf.data(), 1200, &sink);
    // The voice reaches full gain after 96 frames; the released one falls in 384.
    EXPECT_NEAR(buf[2 * 95], 0.5f + 0.5f * (1.0f - 96.0f / 384.0f), 1e-5);
    EXPECT_FLOAT_EQ(buf[2 * 500], 0.5f);
    EXPECT_EQ(buf[2 * 1000], 0.0f);                     // ended at the region's end
    EXPECT_EQ(sink.ids, std::vector<std::int64_t>{5});  // never for the released voice
    EXPECT_EQ(m.retired.size(), 1u);                    // freed later by the engine thread
    EXPECT_EQ(m.frames_rendered, 1200u);
    // The ended voice is kept, silent, while the mixer may step back before its end...
    ASSERT_EQ(m.voices.size(), 1u);
    EXPECT_EQ(m.voices[0].ended_at, 1000u);
    ASSERT_EQ(rewind_mixer(m, 400), 400u);
    EXPECT_FALSE(voice_ended(m.voices[0]));
    mix_voices(m, buf.data(), 400, &sink);
    EXPECT_FLOAT_EQ(buf[2 * 199], 0.5f);  // it sounds again up to its end
    EXPECT_EQ(buf[2 * 200], 0.0f);
    EXPECT_EQ(sink.ids, (std::vector<std::int64_t>{5, 5}));
    // ...and goes once it no longer can.
    std::vector<float> rest(2 * 28800);
    mix_voices(m, rest.data(), 28800, &sink);
    EXPECT_TRUE(m.voices.empty());
    EXPECT_EQ(sink.ids.size(), 2u);
    EXPECT_EQ(sink.finals, 1);  // and says it is over
}

TEST(Mixer, VarispeedLoopWrapsAndSumIsClamped) {
    Mixer m = mixer_new(48000, 1.0f);
    auto v = voice_of(constant_region(100, 0.9f));
    v.read_mode = ReadMode::Varispeed;
    v.params.mode = records::Mode::kRepitch;
    v.params.rate = 1.5;
    v.looping = true;
    v.gain = 1.0f;
    auto twin = voice_of(v.audio.region);
    twin.read_mode = v.read_mode;
    twin.params = v.params;
    twin.looping = true;
    twin.gain = 1.0f;
    m.voices.push_back(std::move(v));
    m.voices.push_back(std::move(twin));  // two voices of 0.9: the sum is limited to 1.0
    std::vector<float> buf(2 * 200);
    mix_voices(m, buf.data(), 200, nullptr);
    EXPECT_EQ(buf[2 * 150], 1.0f);
    // 300 frames read: wrapped twice, the last wrap is due at the next frame.
    EXPECT_DOUBLE_EQ(m.voices[0].position, 100.0);
    // A NaN in the mix never reaches the device.
    EXPECT_EQ(clamp_sample(std::nanf("")), 0.0f);
    EXPECT_EQ(clamp_sample(-3.0f), -1.0f);
}

TEST(Mixer, BeatGridClicksAndAccents) {
    struct Case {
        std::optional<records::Rhythm> rhythm;
        std::vector<bool> accents;  // of the first beats
    } cases[] = {
        {std::nullopt, {true, false, false, false, true}},
        {records::Rhythm{0, 0.01, 1, 4, {}}, {false, true, false, false, false}},
        {records::Rhythm{0, 0.01, 1, {}, {}}, {false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        Mixer m = mixer_new(48000, 1.0f);
        m.click_enabled = true;
        auto v = voice_of(constant_region(48000, 0.0f));
        v.params.beat = 0.0125;  // 600 frames
        v.params.rhythm = c.rhythm;
        v.gain = 1.0f;
        m.voices.push_back(std::move(v));
        std::vector<float> buf(2 * 2401);
        mix_voices(m, buf.data(), 2401, nullptr);
        const std::vector<ClickEvent> clicks = clicks_since(m.clicks, 0);
        ASSERT_EQ(clicks.size(), c.accents.size());
        for (std::size_t i = 0; i < c.accents.size(); ++i) {
            EXPECT_EQ(clicks[i].frame, 600 * i);
            EXPECT_EQ(clicks[i].accent, c.accents[i]) << i;
        }
        // The click sounds on its frame: 0.32 x sin(0) = 0, then rises.
        EXPECT_GT(std::abs(buf[2 * 601]), 0.01f);
    }
}

}  // namespace
}  // namespace vesk::audio
