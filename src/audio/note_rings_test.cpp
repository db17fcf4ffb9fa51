// Notes kept ahead: the mixer steps back over them without stepping them back, a release
// is spliced in where the mixer stands, a note not heard yet is dropped, and a finished
// note stays while the mixer may still step back into its sound.

#include "audio/note_rings.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "audio/mixer.hpp"
#include "audio/mixer_rewind.hpp"
#include "synth/voice_list.hpp"

namespace vesk::audio {
namespace {

constexpr unsigned kRate = 48000;
constexpr std::size_t kBlock = 480;

// A mixer holding one kept note of `length` frames starting `delay` frames in.
Mixer with_note(std::uint64_t length, std::uint64_t delay = 0,
                records::Preset preset = records::Preset::kPad) {
    Mixer m = mixer_new(kRate, 1.0f);
    std::vector<synth::SynthVoice> notes = {
        synth::synth_voice_new(57, length, 1.0f, preset, kRate, 7)};
    notes[0].delay = delay;
    keep_notes_ahead(notes, kRate);
    synth::add_synth_voices(m.notes.voices, std::move(notes), 0);
    return m;
}

std::vector<float> mix(Mixer& m, std::size_t blocks) {
    std::vector<float> out;
    std::vector<float> buf(2 * kBlock);
    for (std::size_t i = 0; i < blocks; ++i) {
        mix_voices(m, buf.data(), kBlock, nullptr);
        out.insert(out.end(), buf.begin(), buf.end());
    }
    return out;
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = 2 * from; i < 2 * to; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(2 * (to - from)));
}

TEST(NoteRings, SteppingBackPlaysTheKeptSoundAgainExactly) {
    Mixer plain = with_note(kRate);
    Mixer stepped = with_note(kRate);
    const auto want = mix(plain, 40);
    auto got = mix(stepped, 30);
    ASSERT_TRUE(mixer_can_step_back(stepped));
    ASSERT_EQ(rewind_mixer(stepped, 20 * kBlock), 20 * kBlock);
    got.resize(2 * 10 * kBlock);
    const auto again = mix(stepped, 30);
    got.insert(got.end(), again.begin(), again.end());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "value " << i;
}

TEST(NoteRings, AReleaseIsSplicedInWhereTheMixerStands) {
    Mixer held = with_note(kRate);
    Mixer m = with_note(kRate);
    const auto plain = mix(held, 60);
    (void)mix(m, 40);
    ASSERT_EQ(rewind_mixer(m, 20 * kBlock), 20 * kBlock);
    release_notes_at(m, false, m.frames_rendered);
    const auto after = mix(m, 40);
    // Held, the pad sounds on; released at frame 9600 it fades with its 0.3 s release, so
    // 0.4 s later it is well below, with no jump at the splice.
    const std::size_t late = 30 * kBlock;
    EXPECT_LT(rms(after, late, late + kBlock),
              0.5 * rms(plain, 20 * kBlock + late, 21 * kBlock + late));
    float jump = 0, step = 0;
    for (std::size_t i = 1; i < 128; ++i) {
        jump = std::max(jump, std::abs(after[2 * i] - after[2 * (i - 1)]));
        step = std::max(step,
                        std::abs(plain[2 * (20 * kBlock + i)] - plain[2 * (20 * kBlock + i - 1)]));
    }
    EXPECT_LT(jump, 4 * step + 0.01f);
}

TEST(NoteRings, ANoteNotHeardYetIsDroppedAndAFinishedOneStaysWhileItMayBeHeard) {
    // Starts at frame 12000; the mixer renders to 14400 and steps back to 4800.
    Mixer m = with_note(kRate, 12000);
    (void)mix(m, 30);
    ASSERT_EQ(rewind_mixer(m, 20 * kBlock), 20 * kBlock);
    release_notes_at(m, false, m.frames_rendered);
    EXPECT_TRUE(m.notes.voices.empty());
    const auto after = mix(m, 20);
    EXPECT_EQ(rms(after, 0, 20 * kBlock), 0.0);

    // 10 ms of a pluck, whose release has ended by 0.45 s.
    Mixer shortnote = with_note(480, 0, records::Preset::kPluck);
    (void)mix(shortnote, 100);  // 1 s: finished, and still within reach
    ASSERT_EQ(shortnote.notes.voices.size(), 1u);
    EXPECT_TRUE(shortnote.notes.voices[0].rendered_out);
    (void)mix(shortnote, 100);  // 2 s: nothing can step back into it any more
    EXPECT_TRUE(shortnote.notes.voices.empty());
}

}  // namespace
}  // namespace vesk::audio
