// The synthesiser's voices rendered offline, frame by frame, and the voice list.

#include "synth/synth_voice.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "synth/note_voices.hpp"
#include "synth/voice_list.hpp"

namespace vesk::synth {
namespace {

using records::Preset;
constexpr std::uint32_t kRate = 48000;

// Renders the voice alone until it finishes (or `limit` frames) and returns the left
// channel.
std::vector<float> render_alone(SynthVoice& v, std::size_t limit) {
    std::vector<float> buf(2 * limit, 0.0f);
    std::size_t done = 0;
    while (done < limit) {
        const std::size_t n = std::min<std::size_t>(512, limit - done);
        const bool finished =
            synth_voice_render(v, buf.data() + 2 * done, buf.size() - 2 * done, n, kRate);
        done += n;
        if (finished)
            break;
    }
    std::vector<float> left(limit);
    for (std::size_t i = 0; i < limit; ++i)
        left[i] = buf[2 * i];
    return left;
}

TEST(SynthVoice, PitchGivesFrequencyAndOutsideValuesStayBounded) {
    const struct {
        float pitch;
        float freq;
    } cases[] = {{69, 440.0f},
                 {60, 261.6256f},
                 {81, 880.0f},
                 {69.5f, 452.893f},
                 // Values the page could send that no voice may take as they are.
                 {-1000, 8.175799f},
                 {1e9f, 12543.85f},
                 {NAN, 8.175799f},
                 {INFINITY, 12543.85f}};
    for (const auto& c : cases) {
        const SynthVoice v = synth_voice_new(c.pitch, 100, 1.0f, Preset::kPluck, kRate, 1);
        EXPECT_NEAR(v.freq, c.freq, c.freq * 1e-5) << c.pitch;
        // The delay line is at most one period of the lowest note long.
        EXPECT_LE(v.string.size(), 5871u) << c.pitch;
        EXPECT_GE(v.string.size(), 2u) << c.pitch;
    }
}

TEST(SynthVoice, PluckStringLengthTuningAndNoise) {
    const SynthVoice v = synth_voice_new(69, 100, 1.0f, Preset::kPluck, kRate, 12345);
    ASSERT_EQ(v.string.size(), 108u);  // floor(109.09 - 0.6)
    const float w = 48000.0f / 440.0f - 0.5f - 108.0f;
    EXPECT_NEAR(v.allpass_coef, (1 - w) / (1 + w), 1e-6);
    const float t = 3.0f * std::sqrt(0.5f);
    EXPECT_NEAR(v.feedback, std::exp(-6.9077554f / (t * 48000.0f)), 1e-9);
    double sum = 0, energy = 0;
    for (float s : v.string) {
        sum += s;
        energy += s * s;
    }
    EXPECT_NEAR(sum, 0.0, 1e-4);  // no constant offset
    EXPECT_GT(energy / 108, 1e-3);
    // Another seed, another string; a very high note at a low rate keeps 2 slots.
    EXPECT_NE(synth_voice_new(69, 100, 1, Preset::kPluck, kRate, 999).string, v.string);
    EXPECT_EQ(synth_voice_new(127, 100, 1, Preset::kPluck, 8000, 1).string.size(), 2u);
    // The other presets carry no string.
    EXPECT_TRUE(synth_voice_new(69, 100, 1, Preset::kKeys, kRate, 1).string.empty());
}

TEST(SynthVoice, AttackSustainAndReleaseTimes) {
    const struct {
        Preset preset;
        std::size_t full_frame;  // first frame at full level
        float sustain;
        double release_seconds;  // from 1.0 to below 0.001
    } cases[] = {{Preset::kKeys, 96, -1, 0.12 * std::log(1000.0)},
                 {Preset::kPad, 13440, 0.7f, 0.3 * std::log(1000.0)},
                 {Preset::kPluck, 48, 1.0f, 0.06 * std::log(1000.0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.preset));
        // Length 0: the note still sounds 10 ms (480 frames) before its release.
        SynthVoice v = synth_voice_new(69, 0, 1.0f, c.preset, kRate, 7);
        EXPECT_EQ(v.length, 480u);
        std::vector<float> buf(2 * 4, 0.0f);
        synth_voice_render(v, buf.data(), buf.size(), 1, kRate);
        EXPECT_EQ(buf[0], 0.0f);  // the attack starts at 0
        EXPECT_EQ(v.env, 0.0f);

        SynthVoice held = synth_voice_new(69, 5 * kRate, 1.0f, c.preset, kRate, 7);
        std::vector<float> scratch(2 * kRate * 5, 0.0f);
        synth_voice_render(held, scratch.data(), scratch.size(), c.full_frame, kRate);
        EXPECT_LT(held.env, 1.0f);
        synth_voice_render(held, scratch.data(), scratch.size(), 1, kRate);
        EXPECT_NEAR(held.env, 1.0f, 2e-4);  // single-precision time
        if (c.sustain >= 0) {
            synth_voice_render(held, scratch.data(), scratch.size(), 4 * kRate, kRate);
            EXPECT_NEAR(held.env, c.sustain, 0.03);
        }

        // The release from full level, frame by frame.
        SynthVoice r = synth_voice_new(69, 5 * kRate, 1.0f, c.preset, kRate, 7);
        r.env = 1.0f;
        r.elapsed = kRate;  // past the attack
        r.released = true;
        std::size_t frames = 0;
        float one[2];
        while (!synth_voice_finished(r) && frames < 10 * kRate) {
            one[0] = one[1] = 0;
            synth_voice_render(r, one, 2, 1, kRate);
            ++frames;
        }
        EXPECT_NEAR(static_cast<double>(frames) / kRate, c.release_seconds, 0.002);
    }
}

TEST(SynthVoice, DelayedVoiceWaitsThenReportsItsEnd) {
    SynthVoice v = synth_voice_new(60, 1000, 1.0f, Preset::kKeys, kRate, 1);
    v.delay = 700;
    std::vector<float> buf(2 * 512, 0.0f);
    EXPECT_FALSE(synth_voice_render(v, buf.data(), buf.size(), 512, kRate));
    EXPECT_EQ(v.delay, 188u);
    EXPECT_EQ(v.elapsed, 0u);
    for (float s : buf)
        EXPECT_EQ(s, 0.0f);
    const auto left = render_alone(v, 2 * kRate);
    EXPECT_EQ(left[187], 0.0f);
    EXPECT_NE(left[200], 0.0f);
    EXPECT_TRUE(synth_voice_finished(v));
    EXPECT_NEAR(static_cast<double>(v.elapsed) / kRate, 1000.0 / kRate + 0.83, 0.05);
}

TEST(SynthVoice, SeedsAreDistinctSteps) {
    const std::uint32_t a = next_seed(), b = next_seed();
    EXPECT_EQ(static_cast<std::uint32_t>(b - a), 1831565813u);
}

TEST(SynthVoice, OfflineNotesSkipAndCutAtTheBufferEnd) {
    constexpr std::size_t kFrames = 48000;
    std::vector<float> buf(2 * kFrames, 0.0f);
    const ScheduledNote notes[] = {{kFrames, 1000, 60, 1.0f},          // starts after the end
                                   {kFrames - 100, 10000, 60, 1.0f}};  // cut at the end
    render_synth_notes(notes, Preset::kPad, kRate, buf.data(), buf.size());
    for (std::size_t i = 0; i < kFrames - 100; ++i)
        ASSERT_EQ(buf[2 * i], 0.0f) << i;
    EXPECT_NE(buf[2 * (kFrames - 1)], 0.0f);
}

TEST(SynthVoiceList, CapReleaseDropAndCull) {
    std::vector<SynthVoice> list;
    std::vector<SynthVoice> added;
    for (int i = 0; i < 70; ++i) {
        SynthVoice v = synth_voice_new(static_cast<float>(i), 100, 1, Preset::kKeys, kRate, 1);
        v.scheduled_start = 1000 + static_cast<std::uint64_t>(i);
        added.push_back(std::move(v));
    }
    add_synth_voices(list, std::move(added), 1010);
    ASSERT_EQ(list.size(), 64u);
    EXPECT_NEAR(list.front().freq, synth_voice_new(6, 1, 1, Preset::kKeys, kRate, 1).freq, 1e-3);
    EXPECT_EQ(list.front().delay, 0u);  // scheduled before now: at once
    EXPECT_EQ(list.back().delay, 59u);  // 1069 - 1010
    EXPECT_FALSE(list.back().scheduled_start);

    // Sequence notes that wait are dropped; started ones and played notes stay.
    std::vector<SynthVoice> mixed(4, synth_voice_new(60, 100, 1, Preset::kKeys, kRate, 1));
    mixed[0].from_sequence = true;
    mixed[0].delay = 5;
    mixed[1].from_sequence = true;
    mixed[2].delay = 5;
    drop_pending_sequence_notes(mixed);
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_TRUE(mixed[0].from_sequence);
    EXPECT_EQ(mixed[1].delay, 5u);
    // Stopping notes drops every waiting voice and releases the rest.
    release_synth_voices(mixed);
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_TRUE(mixed[0].released && mixed[1].released);

    // Culling keeps order and hands the finished ones over.
    std::vector<SynthVoice> voices(4, synth_voice_new(60, 100, 1, Preset::kKeys, kRate, 1));
    for (int i = 0; i < 4; ++i)
        voices[static_cast<std::size_t>(i)].elapsed = static_cast<std::uint64_t>(i);
    voices[1].released = true;  // env 0: finished
    voices[3].released = true;
    voices[3].env = 0.5f;  // still fading
    std::vector<SynthVoice> retired;
    retired.reserve(4);
    cull_synth_voices(voices, &retired);
    ASSERT_EQ(voices.size(), 3u);
    EXPECT_EQ(voices[0].elapsed, 0u);
    EXPECT_EQ(voices[1].elapsed, 2u);
    EXPECT_EQ(voices[2].elapsed, 3u);
    EXPECT_EQ(retired.size(), 1u);
}

TEST(SynthVoiceFactories, SecondsAndBeatsToFrames) {
    const records::NoteEvent events[] = {{60, 0.5, 0.25, 0.8f}, {62, -1.0, -2.0, 0.5f}};
    const auto voices = note_event_voices(events, kRate, Preset::kPluck);
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0].delay, 24000u);
    EXPECT_EQ(voices[0].length, 12000u);
    EXPECT_FLOAT_EQ(voices[0].velocity, 0.8f);
    EXPECT_EQ(voices[1].delay, 0u);
    EXPECT_EQ(voices[1].length, 480u);  // the 10 ms minimum

    // A long list builds only the newest voices the mixer keeps: the last ones, in order.
    std::vector<records::NoteEvent> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back({60, static_cast<double>(i), 0.5, 0.5f});
    const auto kept = note_event_voices(many, kRate, Preset::kKeys);
    ASSERT_EQ(kept.size(), kMaxSynthVoices);
    EXPECT_EQ(kept.front().delay, (1000 - kMaxSynthVoices) * kRate);
    EXPECT_EQ(kept.back().delay, 999u * kRate);

    const std::pair<double, records::SeqNote> pairs[] = {{1.5, {64, 5.5, 0.5, 1.0f}},
                                                         {-3.0, {64, 0, 0.5, 1.0f}}};
    const auto notes = schedule_sequence_notes(pairs, BeatClock{960.4, 24000});
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].start, 36960u);  // 1.5 x 24000 + 960.4, rounded
    EXPECT_EQ(notes[0].length, 12000u);
    EXPECT_EQ(notes[1].start, 0u);  // never before frame 0
    const auto seq = sequence_note_voices(notes, kRate, Preset::kKeys);
    EXPECT_EQ(seq[0].scheduled_start, 36960u);
    EXPECT_TRUE(seq[0].from_sequence);
}

}  // namespace
}  // namespace vesk::synth
