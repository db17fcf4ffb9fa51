// A decoded file plays in place: what its voice reads against the processed copy the
// whole-region stage makes.

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "audio/engine_state.hpp"
#include "dsp/processed_region.hpp"

namespace vesk::audio {
namespace {

constexpr std::uint64_t kFrames = 24000;

std::shared_ptr<DecodedAudio> decoded_file() {
    auto audio = std::make_shared<DecodedAudio>();
    audio->sample_rate = 48000;
    audio->samples.resize(2 * kFrames);
    for (std::uint64_t i = 0; i < kFrames; ++i) {
        audio->samples[2 * i] = std::sin(static_cast<float>(i) * 0.01f) * 0.7f;
        audio->samples[2 * i + 1] = std::cos(static_cast<float>(i) * 0.013f) * 0.6f;
    }
    return audio;
}

// A stretching voice's feed, made from its start as a new voice's is.
void prime(Voice& v, double rate) {
    v.fed.feed = make_stretch_feed(v.audio, v.params, {rate, v.params.semitones, false, v.looping},
                                   0, 0, 48000, first_feed_frames(48000));
}

// Everything the voice gives from its start at full gain, in blocks as the device asks;
// a stretched voice's feed is rendered ahead between blocks, as its thread does.
std::vector<float> heard(Voice v, std::size_t frames) {
    Mixer m = mixer_new(48000, 1.0f);
    v.gain = v.target = 1.0f;
    const std::shared_ptr<StretchFeed> feed = v.fed.feed;
    m.voices.push_back(std::move(v));
    std::vector<float> out(2 * frames);
    for (std::size_t at = 0; at < frames; at += 512) {
        if (feed)
            feed->render(std::size_t{1} << 20);
        mix_voices(m, out.data() + 2 * at, std::min<std::size_t>(512, frames - at), nullptr);
    }
    return out;
}

// The voice reads the cache's own buffer, copies nothing, and sounds exactly as a voice
// on the processed copy, frame for frame: gain, fades, a region with either edge
// blended, reversed and normalised, read directly or at another speed, looping or not.
TEST(VoiceAudio, ADecodedFilePlaysInPlaceAsItsProcessedCopy) {
    struct Case {
        const char* name;
        std::optional<double> start, end;
        double crossfade, gain_db, fade_in, fade_out;
        bool reverse, normalize, looping;
        double repitch;        // the rate, read at varispeed (1: directly)
        double semitones = 0;  // through the stretcher
    } cases[] = {
        {"the file as it is", {}, {}, 0.01, 0, 0, 0, false, false, false, 1},
        {"gain and fades", {}, {}, 0.01, -6, 0.1, 0.2, false, false, false, 1},
        {"looped region blending its tail", 0.2, 0.3, 0.01, 3, 0, 0, false, false, true, 1},
        {"region blending its head, repitched", 0.0, 0.25, 0.02, 0, 0.05, 0.05, false, false, false,
         1.5},
        {"reversed with fades", {}, {}, 0.01, -2, 0.1, 0.15, true, false, false, 1},
        {"reversed looped region, repitched", 0.1, 0.3, 0.02, 0, 0, 0.02, true, false, true, 0.7},
        {"normalised with gain", {}, {}, 0.01, -3, 0, 0.05, false, true, false, 1},
        {"normalised region blending its tail", 0.3, 0.31, 0.005, 0, 0, 0, false, true, true, 1},
        {"reversed and normalised, repitched", 0.05, 0.4, 0.01, 1, 0.02, 0.02, true, true, false,
         2},
        {"stretched region with fades", 0.1, 0.4, 0.01, -1, 0.05, 0.05, false, false, true, 1, 3},
        {"stretched, reversed and normalised", {}, {}, 0.01, 0, 0, 0.1, true, true, false, 1, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        records::ProcessParams p;
        p.region_start = c.start;
        p.region_end = c.end;
        p.crossfade = c.crossfade;
        p.gain_db = c.gain_db;
        p.fade_in = c.fade_in;
        p.fade_out = c.fade_out;
        p.reverse = c.reverse;
        p.normalize = c.normalize;
        p.mode = c.semitones != 0 ? records::Mode::kStretch : records::Mode::kRepitch;
        p.rate = c.repitch;
        p.semitones = c.semitones;
        const auto audio = decoded_file();

        VoiceAudio in_place = voice_audio(audio, p);
        EXPECT_EQ(in_place.source, audio);
        EXPECT_TRUE(in_place.region->samples.empty());

        double rate = 1;
        Voice copy;
        copy.params = p;
        copy.read_mode = needed_read_mode(p, rate);
        copy.looping = c.looping;
        copy.audio.region = std::make_shared<const dsp::ProcessedRegion>(
            dsp::apply_fades_and_gain(audio->samples, audio->sample_rate, p));
        Voice shaped;
        shaped.params = p;
        shaped.read_mode = copy.read_mode;
        shaped.looping = c.looping;
        shaped.audio = in_place;
        ASSERT_EQ(shaped.audio.region->frames, copy.audio.region->frames);
        EXPECT_EQ(shaped.audio.region->start_frame, copy.audio.region->start_frame);
        EXPECT_EQ(shaped.audio.region->end_frame, copy.audio.region->end_frame);
        EXPECT_EQ(shaped.audio.region->reversed, copy.audio.region->reversed);
        if (copy.read_mode == ReadMode::Stretch) {
            prime(copy, rate);
            prime(shaped, rate);
        }

        // Past the end: a looping voice wraps, another ends.
        const std::size_t n =
            static_cast<std::size_t>(static_cast<double>(copy.audio.region->frames) * 1.5 / rate);
        const std::vector<float> want = heard(std::move(copy), n);
        const std::vector<float> got = heard(std::move(shaped), n);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "value " << i;
    }
}

}  // namespace
}  // namespace vesk::audio
