// A MIDI clip rendered as audio: the clip's length, the kit's hits (gain, choke, tom
// tuning), the folded loop tail, the peak limit and the render piece by piece, on
// hand-built note models.

#include "midi_audio/midi_clip_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "midi_audio/clip_render.hpp"

namespace vesk::midi_audio {
namespace {

using records::DrumRole;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kBeat = 24000;  // 0.5 s

std::shared_ptr<const std::vector<float>> constant(float value, std::size_t frames) {
    return std::make_shared<const std::vector<float>>(2 * frames, value);
}

MidiAudioSource source(std::vector<midi::MidiNote> notes, std::uint8_t drum_notes,
                       std::vector<KitSound> kit, bool looping = false) {
    auto file = std::make_shared<midi::MidiFile>();
    file->notes = std::move(notes);
    file->length_beats = 16;
    MidiAudioSource s;
    s.file = std::move(file);
    s.kit = std::move(kit);
    s.beat_length = 0.5;
    s.drum_notes = drum_notes;
    s.looping = looping;
    return s;
}

// A sound that is not constant, so that any misplaced frame shows.
std::shared_ptr<const std::vector<float>> wave(std::size_t frames, float hz) {
    auto v = std::make_shared<std::vector<float>>();
    for (std::size_t i = 0; i < frames; ++i) {
        const auto x = static_cast<float>(i);
        v->push_back(0.6f * std::sin(x * hz * 1.3e-4f));
        v->push_back(0.5f * std::cos(x * hz * 1.1e-4f));
    }
    return std::shared_ptr<const std::vector<float>>(std::move(v));
}

float left(const ClipAudio& a, std::uint64_t frame) {
    return a.samples.at(2 * frame);
}

TEST(MidiClipAudio, ClipLengthLoopFoldAndRingingTail) {
    // A cymbal on the last beat that rings 1.5 s past it.
    const std::vector<midi::MidiNote> notes = {{15.0, 0.25, 49, 127, 9}};
    const std::vector<KitSound> kit = {{DrumRole::kCymbal, constant(0.25f, 72000)}};

    const ClipAudio looped = render_midi_clip_audio(source(notes, 1, kit, true), kRate);
    EXPECT_EQ(looped.sample_rate, kRate);
    ASSERT_EQ(looped.samples.size(), 2u * 384000);  // 16 beats x 0.5 s exactly
    EXPECT_FLOAT_EQ(left(looped, 100), 0.5f);       // the tail sounds again at the start
    EXPECT_FLOAT_EQ(left(looped, 383999), 0.5f);
    EXPECT_EQ(left(looped, 48000), 0.0f);  // past the folded 1 s of tail

    const ClipAudio open = render_midi_clip_audio(source(notes, 1, kit, false), kRate);
    EXPECT_EQ(open.samples.size(), 2u * (360000 + 72000));  // kept to the last sound
    EXPECT_EQ(left(open, 100), 0.0f);

    // A clip that falls silent early keeps its own length; one without notes too.
    const ClipAudio early = render_midi_clip_audio(
        source({{0.0, 0.25, 36, 127, 9}}, 1, {{DrumRole::kKick, constant(0.25f, 4800)}}), kRate);
    EXPECT_EQ(early.samples.size(), 2u * 384000);
    const ClipAudio silent = render_midi_clip_audio(source(notes, 2, {}), kRate);
    ASSERT_EQ(silent.samples.size(), 2u * 384000);
    for (float v : silent.samples)
        ASSERT_EQ(v, 0.0f);
}

TEST(MidiClipAudio, OpenHatIsChokedByTheNextClosedHat) {
    const std::vector<midi::MidiNote> notes = {{0.0, 0.25, 46, 127, 9}, {0.5, 0.25, 42, 127, 9}};
    const std::vector<KitSound> kit = {{DrumRole::kHat, constant(-0.1f, 4800)},
                                       {DrumRole::kOpenHat, constant(0.25f, 72000)}};
    const ClipAudio a = render_midi_clip_audio(source(notes, 1, kit), kRate);
    EXPECT_FLOAT_EQ(left(a, 0), 0.5f);  // brought to a peak of 0.5
    EXPECT_FLOAT_EQ(left(a, 11000), 0.5f);
    EXPECT_FLOAT_EQ(left(a, 11760), 0.5f);  // the 5 ms fade starts here
    EXPECT_NEAR(left(a, 11880), 0.5f * 120 / 240, 1e-6);
    EXPECT_NEAR(left(a, 11999), 0.5f / 240, 1e-6);
    EXPECT_FLOAT_EQ(left(a, 12000), -0.5f);  // the closed hat alone from its start
}

TEST(MidiClipAudio, TomsPlayThePercSampleTransposed) {
    // A ramp, so the read position shows in the value.
    auto ramp = std::make_shared<std::vector<float>>();
    for (int i = 0; i < 4800; ++i) {
        ramp->push_back(static_cast<float>(i) * 1e-4f);
        ramp->push_back(static_cast<float>(i) * 1e-4f);
    }
    const float gain = 0.5f / (4799 * 1e-4f);
    const struct {
        std::uint8_t pitch;
        int semitones;
    } cases[] = {{41, -5}, {43, -3}, {45, -1}, {47, 1}, {48, 3}, {50, 5}, {37, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pitch));
        EXPECT_EQ(tom_semitones(c.pitch), c.semitones);
        const ClipAudio a = render_midi_clip_audio(
            source({{0.0, 0.25, c.pitch, 127, 9}}, 1, {{DrumRole::kPerc, ramp}}), kRate);
        const double q = std::exp2(c.semitones / 12.0);
        const auto n = static_cast<std::uint64_t>(std::floor(4800 / q));
        EXPECT_NEAR(left(a, 1000), 1000 * q * 1e-4 * gain, 1e-5);
        EXPECT_NE(left(a, n - 1), 0.0f);
        EXPECT_EQ(left(a, n), 0.0f);  // a low tom lasts longer, a high one less
    }
}

TEST(MidiClipAudio, DrumModesAndThePeakLimit) {
    const std::vector<KitSound> kit = {{DrumRole::kKick, constant(0.25f, 4800)},
                                       {DrumRole::kSnare, constant(0.25f, 4800)}};
    // Kick and snare together peak at 1.0: scaled to 0.9.
    const std::vector<midi::MidiNote> both = {{0.0, 0.25, 36, 127, 9}, {0.0, 0.25, 38, 127, 9}};
    EXPECT_FLOAT_EQ(left(render_midi_clip_audio(source(both, 1, kit), kRate), 10), 0.9f);
    // Off the drum channel a pitch is a synth note in mode 1 and a drum hit in mode 2.
    const std::vector<midi::MidiNote> off = {{0.0, 0.25, 36, 127, 0}};
    EXPECT_FLOAT_EQ(left(render_midi_clip_audio(source(off, 2, kit), kRate), 10), 0.5f);
    const ClipAudio melodic = render_midi_clip_audio(source(off, 1, kit), kRate);
    EXPECT_NE(left(melodic, 10), 0.5f);
    EXPECT_NE(left(melodic, 10), 0.0f);
    // A role without a sample stays silent.
    const std::vector<midi::MidiNote> clap = {{0.0, 0.25, 39, 127, 9}};
    EXPECT_EQ(left(render_midi_clip_audio(source(clap, 1, kit), kRate), 10), 0.0f);
    // Notes at or after the clip's end are left out.
    const std::vector<midi::MidiNote> late = {{16.0, 0.25, 36, 127, 9}};
    const ClipAudio quiet = render_midi_clip_audio(source(late, 1, kit), kRate);
    EXPECT_EQ(quiet.samples.size(), 2u * 384000);
}

TEST(MidiClipAudio, PiecesInAnyOrderRenderTheSameBitsAsOnePiece) {
    // Hits that cross piece bounds, a choked open hat, toms, a cymbal ringing into the
    // tail and overlapping hits, under synthesiser notes long and short (one ringing
    // past the clip's end).
    const std::vector<KitSound> kit = {{DrumRole::kKick, wave(19200, 60)},
                                       {DrumRole::kHat, wave(4800, 8000)},
                                       {DrumRole::kOpenHat, wave(43200, 7000)},
                                       {DrumRole::kCymbal, wave(120000, 5000)},
                                       {DrumRole::kPerc, wave(24000, 300)}};
    const std::uint8_t pitches[] = {36, 42, 46, 41, 49, 50, 36, 46};
    std::vector<midi::MidiNote> notes;
    for (int i = 0; i < 63; ++i)
        notes.push_back({i * 0.25, 0.1, pitches[i % 8], static_cast<std::uint8_t>(40 + i), 9});
    for (int i = 0; i < 12; ++i)
        notes.push_back({i * 1.3, i % 3 ? 0.4 : 5.0, static_cast<std::uint8_t>(50 + 3 * i),
                         static_cast<std::uint8_t>(70 + i), 0});
    notes.push_back({15.5, 2.0, 40, 120, 0});
    // The order a play from a position renders in: from there to the end, then the start.
    using Order = std::vector<std::pair<std::uint64_t, std::uint64_t>> (*)(std::uint64_t);
    const Order from_middle = [](std::uint64_t frames) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        const std::uint64_t mid = frames / 2 / 4096 * 4096;
        for (std::uint64_t a = mid; a < frames; a += 4096)
            out.emplace_back(a, std::min(a + 4096, frames));
        for (std::uint64_t a = 0; a < mid; a += 10000)
            out.emplace_back(a, std::min(a + 10000, mid));
        return out;
    };
    const Order backwards = [](std::uint64_t frames) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (std::uint64_t a = frames; a > 0;) {
            const std::uint64_t b = a;
            a = a > 30000 ? a - 30000 : 0;
            out.emplace_back(a, b);
        }
        return out;
    };
    for (const records::Preset preset : {records::Preset::kKeys, records::Preset::kPad}) {
        for (const bool looping : {false, true}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(preset) << " " << looping);
            MidiAudioSource s = source(notes, 1, kit, looping);
            s.preset = preset;
            const ClipAudio one = render_midi_clip_audio(s, kRate);
            for (const Order order : {from_middle, backwards}) {
                ClipRender pieces(s, kRate);
                std::vector<float> out(2 * pieces.frames(), -1.0f);
                for (const auto& [a, b] : order(pieces.frames()))
                    pieces.render(out.data(), a, b);
                ASSERT_EQ(2 * pieces.length(), one.samples.size());
                EXPECT_EQ(
                    std::memcmp(out.data(), one.samples.data(), one.samples.size() * sizeof(float)),
                    0);
            }
        }
    }
}

TEST(MidiClipAudio, ARenderKeepsTheKitSoundsItReadsAfterItsSourceIsGone) {
    // The source alone holds the kit, as the engine's sample cache does, and goes before
    // the first frame is rendered; fresh memory of the sounds' size, filled with other
    // values, may then take their place. The render reads the sounds it holds: the same
    // bits as a render whose source is kept.
    const auto kit = [] {
        return std::vector<KitSound>{{DrumRole::kKick, wave(48000, 60)},
                                     {DrumRole::kSnare, wave(36000, 900)}};
    };
    std::vector<midi::MidiNote> notes;
    for (int i = 0; i < 16; ++i)
        notes.push_back({i * 1.0, 0.25, static_cast<std::uint8_t>(i % 2 ? 38 : 36), 100, 9});
    const ClipAudio want = render_midi_clip_audio(source(notes, 1, kit()), kRate);

    auto gone = std::make_unique<MidiAudioSource>(source(notes, 1, kit()));
    ClipRender render(*gone, kRate);
    gone.reset();
    const std::vector<float> other(2 * 48000, 7.0f);
    const std::vector<float> other2(2 * 36000, -7.0f);
    std::vector<float> out(2 * render.frames());
    for (std::uint64_t a = 0; a < render.frames(); a += 30000)
        render.render(out.data(), a, std::min(a + 30000, render.frames()));
    ASSERT_EQ(2 * render.length(), want.samples.size());
    EXPECT_EQ(std::memcmp(out.data(), want.samples.data(), want.samples.size() * sizeof(float)), 0);
}

TEST(MidiClipAudio, TheLevelIsSetBeforeTheFirstFrameAndNeverPeaksAbove09) {
    // Dense notes of every preset over loud drums: the bound on the peak scales the
    // clip before any frame is rendered, and holds.
    const std::vector<KitSound> kit = {{DrumRole::kKick, constant(0.25f, 9600)},
                                       {DrumRole::kSnare, constant(-0.25f, 4800)}};
    std::vector<midi::MidiNote> notes;
    for (int i = 0; i < 32; ++i) {
        notes.push_back({i * 0.5, 0.25, static_cast<std::uint8_t>(i % 2 ? 38 : 36), 127, 9});
        for (int k = 0; k < 4; ++k)
            notes.push_back({i * 0.5, 0.4, static_cast<std::uint8_t>(30 + 7 * k + i % 12), 127, 0});
    }
    for (const records::Preset preset :
         {records::Preset::kKeys, records::Preset::kPad, records::Preset::kPluck}) {
        SCOPED_TRACE(static_cast<int>(preset));
        MidiAudioSource s = source(notes, 1, kit);
        s.preset = preset;
        const ClipRender r(s, kRate);
        EXPECT_LT(r.scale(), 1.0f);
        const ClipAudio a = render_midi_clip_audio(s, kRate);
        float peak = 0;
        for (float v : a.samples)
            peak = std::max(peak, std::abs(v));
        EXPECT_LE(peak, 0.9f);
        EXPECT_GT(peak, 0.3f);  // scaled by a bound, not silenced
    }
}

}  // namespace
}  // namespace vesk::midi_audio
