// A time-stretched voice reads the sound its feed rendered ahead: the mixer steps back
// over it and renders the same frames again, and a change splices a newer feed in where
// the mixer reads next.

#include "audio/fed_voice.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "audio/mixer.hpp"
#include "audio/mixer_rewind.hpp"

namespace vesk::audio {
namespace {

constexpr std::uint32_t kRate = 48000;

std::shared_ptr<const dsp::ProcessedRegion> tone_region(std::size_t frames) {
    auto r = std::make_shared<dsp::ProcessedRegion>();
    r->samples.resize(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto t = static_cast<float>(i);
        r->samples[2 * i] = 0.4f * std::sin(t * 0.031f) + 0.2f * std::sin(t * 0.0071f);
        r->samples[2 * i + 1] = 0.4f * std::cos(t * 0.027f);
    }
    r->frames = r->end_frame = frames;
    r->sample_rate = kRate;
    return r;
}

std::shared_ptr<StretchFeed> feed_of(const std::shared_ptr<const dsp::ProcessedRegion>& region,
                                     const records::ProcessParams& p, std::uint64_t origin,
                                     double position) {
    auto feed = make_stretch_feed(VoiceAudio{region, nullptr, std::nullopt, 0}, p,
                                  {p.rate, p.semitones, p.formants, true}, origin, position, kRate,
                                  first_feed_frames(kRate));
    // A second ahead, as its thread keeps it: every test reads less than that.
    feed->render(std::size_t{1} << 20);
    return feed;
}

// A looping stretched voice with a beat, clicking on its grid.
Mixer mixer_with_stretched_voice(const std::shared_ptr<const dsp::ProcessedRegion>& region) {
    Mixer m = mixer_new(kRate, 1.0f);
    m.click_enabled = true;
    Voice v;
    v.audio.region = region;
    v.read_mode = ReadMode::Stretch;
    v.params.mode = records::Mode::kStretch;
    v.params.rate = 1.2;
    v.params.semitones = 2;
    v.params.beat = 0.1;
    v.looping = true;
    v.gain = v.target = 1.0f;
    v.fed.feed = feed_of(region, v.params, 0, 0);
    m.voices.push_back(std::move(v));
    return m;
}

// Mixes frames [from, to) of `m` into out (interleaved, indexed by mixer frame), in
// blocks of `block` frames.
void mix_into(Mixer& m, std::vector<float>& out, std::size_t to, std::size_t block) {
    while (m.frames_rendered < to) {
        const auto from = static_cast<std::size_t>(m.frames_rendered);
        mix_voices(m, out.data() + 2 * from, std::min(block, to - from), nullptr);
    }
}

TEST(FedVoice, SteppedBackAndRenderedAgainItSoundsAsIfNeverReplaced) {
    const auto region = tone_region(30000);
    Mixer straight = mixer_with_stretched_voice(region);
    std::vector<float> want(2 * 20000);
    mix_into(straight, want, 20000, 441);

    Mixer stepped = mixer_with_stretched_voice(region);
    std::vector<float> got(2 * 20000);
    mix_into(stepped, got, 9000, 441);
    // Back into the middle of a block, twice, with a click and its ringing in between.
    for (const std::size_t back : {1234u, 2601u}) {
        ASSERT_EQ(rewind_mixer(stepped, back), back);
        mix_into(stepped, got, stepped.frames_rendered + back + 1500, 512);
    }
    mix_into(stepped, got, 20000, 441);
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "value " << i;
    EXPECT_DOUBLE_EQ(stepped.voices[0].position, straight.voices[0].position);
    EXPECT_FALSE(clicks_since(straight.clicks, 0).empty());
}

// After a change at frame 2000 the newer feed, made from the position there, is heard
// from where the mixer reads next: at once after a step back to the change, else where
// the mixer stands; before it the older feed, over 256 frames both.
TEST(FedVoice, ANewerFeedIsSplicedInWhereTheMixerReadsNext) {
    const auto region = tone_region(30000);
    struct Case {
        const char* name;
        std::size_t back;      // stepped back after the change
        std::uint64_t splice;  // where the newer feed is heard from
    } cases[] = {
        {"stepped back to the change", 1000, 2000},
        {"stepped back short of it", 600, 2400},
        {"not stepped back", 0, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mixer m = mixer_with_stretched_voice(region);
        m.click_enabled = false;
        std::vector<float> out(2 * 5000);
        mix_into(m, out, 3000, 500);
        Voice& v = m.voices[0];
        const std::shared_ptr<StretchFeed> older = v.fed.feed;
        records::ProcessParams p = v.params;
        p.semitones = -5;
        const auto newer = feed_of(region, p, 2000, fed_position(v.fed, 2000));
        EXPECT_TRUE(splice_into(v.fed, newer).empty());
        EXPECT_TRUE(older->superseded());
        ASSERT_EQ(rewind_mixer(m, c.back), c.back);
        mix_into(m, out, 5000, 500);
        for (std::uint64_t j = c.splice - 100; j < 5000; ++j) {
            float o[2], n[2];
            older->read_frame(j, o);
            newer->read_frame(j, n);
            const float* x = out.data() + 2 * j;
            if (j < c.splice) {
                ASSERT_EQ(x[0], o[0]) << j;
            } else if (j >= c.splice + kFeedSpliceFrames) {
                ASSERT_EQ(x[0], n[0]) << j;
            } else {
                ASSERT_GE(x[0], std::min(o[0], n[0]) - 1e-6f) << j;
                ASSERT_LE(x[0], std::max(o[0], n[0]) + 1e-6f) << j;
            }
        }
        // Its place in the source goes on from the older feed's at the change, at the rate.
        EXPECT_NEAR(fed_position(v.fed, 5000), older->position_at(2000) + 3000 * 1.2, 1e-6);
    }
}

// Changes come faster than the queue is replaced: three feeds spliced one after another,
// then the mixer steps back before all their splices. Each frame is the feed's whose
// splice it follows, none is silent, and the voice keeps only what it can step back to.
TEST(FedVoice, StepsBackOverManySplicesAndEachFeedSoundsFromItsOwnFrame) {
    const auto region = tone_region(60000);
    Mixer m = mixer_with_stretched_voice(region);
    m.click_enabled = false;
    std::vector<float> out(2 * 12000);
    std::vector<std::shared_ptr<StretchFeed>> feeds;
    mix_into(m, out, 6000, 500);
    for (int i = 0; i < 3; ++i) {
        Voice& v = m.voices[0];
        records::ProcessParams p = v.params;
        p.semitones = -3.0 - i;
        const std::uint64_t origin = 5000 + 1500 * static_cast<std::uint64_t>(i);
        feeds.push_back(feed_of(region, p, origin, fed_position(v.fed, origin)));
        EXPECT_TRUE(splice_into(v.fed, feeds.back()).empty());
        mix_into(m, out, m.frames_rendered + 1000, 500);
    }
    ASSERT_EQ(rewind_mixer(m, 4500), 4500u);  // to frame 4500, before every splice
    mix_into(m, out, 12000, 500);
    std::size_t zeros = 0, longest = 0;
    for (std::uint64_t j = 4500; j < 12000; ++j) {
        const float* x = out.data() + 2 * j;
        zeros = x[0] == 0.0f && x[1] == 0.0f ? zeros + 1 : 0;
        longest = std::max(longest, zeros);
        // Past each splice's cross-fade, that feed's own frame.
        for (std::size_t i = 0; i < feeds.size(); ++i) {
            const std::uint64_t from = feeds[i]->origin() + kFeedSpliceFrames;
            const std::uint64_t to = i + 1 < feeds.size() ? feeds[i + 1]->origin() : 12000;
            if (j >= from && j < to) {
                float want[2];
                feeds[i]->read_frame(j, want);
                ASSERT_EQ(x[0], want[0]) << "feed " << i << " frame " << j;
            }
        }
    }
    EXPECT_LT(longest, 4u);
    // Once the mixer is past the reach of a step back, a splice lets the older ones go.
    std::vector<float> block(2 * 500);
    while (m.frames_rendered < 52000)
        mix_voices(m, block.data(), 500, nullptr);
    Voice& v = m.voices[0];
    const auto next = feed_of(region, v.params, v.fed.at, fed_position(v.fed, v.fed.at));
    EXPECT_EQ(splice_into(v.fed, next).size(), 3u);
    EXPECT_EQ(v.fed.olders, 1u);
}

// A feed made in the middle of the sound, as after a change, sounds from its first frame
// at any rate and transposition: its stretcher never runs dry, so no frame is left
// silent.
TEST(FedVoice, AFeedMadeMidSoundSoundsFromItsFirstFrame) {
    const auto region = tone_region(96000);
    for (const double semitones : {-12.0, -5.0, 0.0, 7.0}) {
        for (const double rate : {0.7, 1.2, 2.0}) {
            SCOPED_TRACE(::testing::Message() << semitones << " st at " << rate);
            records::ProcessParams p;
            p.mode = records::Mode::kStretch;
            p.rate = rate;
            p.semitones = semitones;
            const auto feed = feed_of(region, p, 30000, 20000.5);
            EXPECT_EQ(feed->starved_frames(), 0u);
            std::size_t zeros = 0, longest = 0;
            for (std::uint64_t k = 30000; k < feed->ready(); ++k) {
                float x[2];
                feed->read_frame(k, x);
                zeros = x[0] == 0.0f && x[1] == 0.0f ? zeros + 1 : 0;
                longest = std::max(longest, zeros);
            }
            EXPECT_LT(longest, 4u);
        }
    }
}

// A voice whose feed has not rendered a block's frames yet holds its place and says it
// waits (the device then asks again), rather than skipping ahead.
TEST(FedVoice, AFeedBehindTheMixerIsWaitedFor) {
    const auto region = tone_region(30000);
    Mixer m = mixer_new(kRate, 1.0f);
    Voice v;
    v.audio.region = region;
    v.read_mode = ReadMode::Stretch;
    v.params.rate = 1.5;
    v.looping = true;
    v.gain = v.target = 1.0f;
    v.fed.feed = make_stretch_feed(VoiceAudio{region, nullptr, std::nullopt, 0}, v.params,
                                   {1.5, 0, false, true}, 0, 0, kRate, first_feed_frames(kRate));
    const std::uint64_t first = v.fed.feed->ready();
    ASSERT_EQ(first, first_feed_frames(kRate));
    m.voices.push_back(std::move(v));
    std::vector<float> buf(2 * 8192);
    EXPECT_TRUE(mixer_has_audio_for(m, first));
    EXPECT_FALSE(mixer_has_audio_for(m, first + 1));
    mix_voices(m, buf.data(), first, nullptr);
    mix_voices(m, buf.data(), 1000, nullptr);
    EXPECT_TRUE(m.waiting_for_source);
    EXPECT_EQ(m.voices[0].fed.at, first);
    EXPECT_EQ(buf[2 * 10], 0.0f);
    // Rendered on, it goes on from there.
    m.voices[0].fed.feed->render(4096);
    mix_voices(m, buf.data(), 1000, nullptr);
    EXPECT_FALSE(m.waiting_for_source);
    EXPECT_EQ(m.voices[0].fed.at, first + 1000);
}

}  // namespace
}  // namespace vesk::audio
