/*
 * Checks rendered files against what the engine's own stages give for the same source and
 * parameters. Each comparison writes a file, decodes it back to 24-bit integers and sets it beside
 * samples computed in memory and passed through pcm24, so a single differing value fails. The
 * expected samples come from the mixer when the region is played as it is, and from
 * resample_and_stretch when rate or pitch changes. Further tests cover mono output, a source that
 * can't be decoded and repeated names in one folder.
 */
#include "render/render_to_wav.hpp"

#include <cmath>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "audio/mixer.hpp"
#include "decode/decode_all.hpp"
#include "dsp/loaded_audio.hpp"
#include "dsp/processed_region.hpp"
#include "dsp/rate_pitch.hpp"
#include "render/wav_writer.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::render {
namespace {

namespace fs = std::filesystem;

// Two seconds of stereo with different sides, stored as floats so decoding is exact.
fs::path stereo_source(const test::TempDir& dir, unsigned channels = 2) {
    test::Audio a = test::noise(2.0, 0.4, 44100, channels, 7);
    const test::Audio t = test::tone(220, 2.0, 0.4, 44100, channels);
    // Even positions take the tone and odd ones the noise. In stereo that puts the tone on the
    // left and the noise on the right, so swapped or merged sides would show; in mono the two
    // simply alternate from frame to frame.
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        a.samples[i] = i % 2 ? a.samples[i] : t.samples[i];
    const fs::path p = dir / (channels == 1 ? "mono.wav" : "stereo.wav");
    test::write_wav(p, a, test::WavFormat::Float32);
    return p;
}

// The file's samples as 24-bit integers, and its channel count.
std::vector<std::int32_t> read_back(const fs::path& p, std::uint64_t& channels) {
    std::vector<float> samples;
    auto info = decode::decode_all(p, std::nullopt, samples);
    EXPECT_TRUE(info) << info.error().message;
    channels = info ? info->channels : 0;
    // A file that could not be decoded fails here as well, since no value is not 24.
    EXPECT_EQ(info ? info->bits_per_sample : std::nullopt, std::optional<std::uint32_t>(24));
    std::vector<std::int32_t> out;
    for (float s : samples)
        out.push_back(static_cast<std::int32_t>(std::lround(s * 8388608.0)));
    return out;
}

// Uses the writer's own conversion, so both sides of a comparison are cut to integers in the same
// way and a mismatch points at the samples.
std::vector<std::int32_t> as_pcm24(const std::vector<float>& samples) {
    std::vector<std::int32_t> out;
    for (float s : samples)
        out.push_back(pcm24(s));
    return out;
}

// What the engine's live voice plays for these parameters at the file's rate: the
// region stage, then the mixer reading it directly at unity gain and volume.
std::vector<float> engine_direct_output(const fs::path& source, const records::ProcessParams& p) {
    auto loaded = dsp::load_audio_resampled(source, false, 0);
    EXPECT_TRUE(loaded);
    auto region = std::make_shared<const dsp::ProcessedRegion>(
        dsp::apply_fades_and_gain(loaded->samples, loaded->sample_rate, p));
    audio::Mixer m = audio::mixer_new(loaded->sample_rate, 1.0f);
    audio::Voice v;
    v.audio.region = region;
    v.params = p;
    v.gain = 1.0f;
    v.target = 1.0f;
    m.voices.push_back(std::move(v));
    // Two values a frame and room for the whole region, so one mix_voices call plays it from start
    // to end.
    std::vector<float> out(2 * region->frames);
    audio::mix_voices(m, out.data(), region->frames, nullptr);
    return out;
}

// The engine's two processing stages for a changed rate or pitch.
std::vector<float> engine_stages(const fs::path& source, const records::ProcessParams& p) {
    auto loaded = dsp::load_audio_resampled(source, false, 0);
    EXPECT_TRUE(loaded);
    auto out = dsp::resample_and_stretch(
        dsp::apply_fades_and_gain(loaded->samples, loaded->sample_rate, p), p);
    EXPECT_TRUE(out);
    // After a failure the empty result makes the size check in expect_same_samples fail for the
    // case.
    return out ? *out : std::vector<float>{};
}

void expect_same_samples(const std::vector<std::int32_t>& file,
                         const std::vector<std::int32_t>& expected, const char* name) {
    // A size mismatch ends only this function, before the loop could read past the shorter list;
    // the calling test goes on.
    ASSERT_EQ(file.size(), expected.size()) << name;
    std::size_t differing = 0, first = 0;
    // The count is raised for each difference, but its old value is 0 only at the first one:
    // differences at 5 and 9 give a count of 2 and `first` 5. The message below is built only on
    // failure, so empty lists are never indexed.
    for (std::size_t i = 0; i < file.size(); ++i)
        if (file[i] != expected[i] && differing++ == 0)
            first = i;
    EXPECT_EQ(differing, 0u) << name << ": first at value " << first << ", " << file[first]
                             << " against " << expected[first];
}

TEST(RenderToWavTest, MatchesTheEngineSampleForSample) {
    test::TempDir dir;
    const fs::path source = stereo_source(dir);
    struct Case {
        const char* name;
        records::ProcessParams params;
        bool direct;     // the live voice plays the region as it is
        // Region length over rate: 1.5 - 0.25 = 1.25 s for the reversed case, 2.0 / 0.8 = 2.5 s
        // for the stretched one, whose 3 semitones leave the length alone.
        double seconds;  // the rendered length
    };
    records::ProcessParams plain;
    records::ProcessParams reversed;
    reversed.reverse = true;
    reversed.region_start = 0.25;
    reversed.region_end = 1.5;
    reversed.fade_in = 0.1;
    reversed.fade_out = 0.3;
    reversed.gain_db = -3;
    records::ProcessParams repitched;
    repitched.mode = records::Mode::kRepitch;
    repitched.rate = 1.5;
    records::ProcessParams stretched;
    stretched.rate = 0.8;
    stretched.semitones = 3;
    stretched.formants = true;
    const Case cases[] = {
        {"plain", plain, true, 2.0},
        {"reversed with fades", reversed, true, 1.25},
        {"repitched", repitched, false, 2.0 / 1.5},
        {"stretched with formants", stretched, false, 2.0 / 0.8},
    };
    for (const Case& c : cases) {
        // Each case has a target of its own because render_to_wav refuses an existing one. The
        // "out" folder is not there for the first case, so that render has to make it.
        const fs::path target = dir / "out" / (std::string(c.name) + ".wav");
        auto seconds = render_to_wav(source, c.params, target);
        ASSERT_TRUE(seconds) << c.name << ": " << seconds.error().message;
        // The stages yield whole frames, so the length may be off by up to one frame at 44100 Hz.
        EXPECT_NEAR(*seconds, c.seconds, 1.0 / 44100) << c.name;
        std::uint64_t channels = 0;
        const auto file = read_back(target, channels);
        EXPECT_EQ(channels, 2u) << c.name;
        const auto expected =
            c.direct ? engine_direct_output(source, c.params) : engine_stages(source, c.params);
        expect_same_samples(file, as_pcm24(expected), c.name);
    }
}

TEST(RenderToWavTest, AMonoSourceRendersOneChannel) {
    test::TempDir dir;
    const fs::path source = stereo_source(dir, 1);
    records::ProcessParams p;
    p.gain_db = 6;
    ASSERT_TRUE(render_to_wav(source, p, dir / "m.wav"));
    std::uint64_t channels = 0;
    const auto file = read_back(dir / "m.wav", channels);
    EXPECT_EQ(channels, 1u);
    const auto processed = engine_direct_output(source, p);
    std::vector<float> left;
    // The engine's output is stereo even for a mono source, so every second value is one side. The
    // writer stores the mean of both sides, which equals the left one as long as the two are the
    // same.
    for (std::size_t i = 0; i < processed.size(); i += 2)
        left.push_back(processed[i]);
    expect_same_samples(file, as_pcm24(left), "mono");
}

TEST(RenderToWavTest, FailuresLeaveNoFile) {
    test::TempDir dir;
    const fs::path bad = dir.write("bad.wav", "RIFF but nothing else");
    const auto failed = render_to_wav(bad, {}, dir / "out/bad (x).wav");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(dir / "out/bad (x).wav"));
    // Looks for a partly written file beside the target too, not just the finished one.
    EXPECT_FALSE(fs::exists(dir / "out/bad (x).wav.part"));

    // Into a folder: a free name each time.
    const fs::path source = stereo_source(dir);
    // Both calls ask for the same name. The second must leave the first file alone and put its
    // number before the extension.
    auto first = render_to_wav_in(source, {}, dir / "Renders", "stereo (x).wav");
    auto second = render_to_wav_in(source, {}, dir / "Renders", "stereo (x).wav");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename(), "stereo (x).wav");
    EXPECT_EQ(second->filename(), "stereo (x) 2.wav");
}

}  // namespace
}  // namespace vesk::render
