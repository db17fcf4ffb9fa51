/*
 * Checks rendering from bytes to bytes. Small sources are put together from the event helpers
 * below, rendered with chosen parameters, and read back through the project's own readers as note
 * keys, tempo periods or raw events. Where the exact place of an event matters, the output bytes
 * are compared directly. The last test goes through a real file on disk, including one that can't
 * be read.
 */
#include "midi/midi_render.hpp"

#include <filesystem>
#include <iterator>
#include <limits>
#include <variant>

#include <gtest/gtest.h>

#include "midi/midi_file.hpp"
#include "midi/smf.hpp"
#include "midi/smf_test_bytes.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::midi {
namespace {

using test::Bytes;
using test::cat;
using test::kEndOfTrack;
using test::smf_bytes;

// Channels are counted from 0 here, so 9 is the drum channel. The delta is in ticks since the
// event before.
Bytes note_on(std::uint8_t channel, std::uint8_t key, std::uint32_t delta = 0) {
    return cat({test::vlq(delta), {std::uint8_t(0x90 | channel), key, 100}});
}
Bytes note_off(std::uint8_t channel, std::uint8_t key, std::uint32_t delta) {
    return cat({test::vlq(delta), {std::uint8_t(0x80 | channel), key, 0}});
}
// Each cast keeps the low eight bits, which splits the period into three bytes, high byte first.
Bytes tempo(std::uint32_t period, std::uint32_t delta = 0) {
    return cat({test::vlq(delta),
                {0xFF, 0x51, 0x03, std::uint8_t(period >> 16), std::uint8_t(period >> 8),
                 std::uint8_t(period)}});
}

// Without a beat no new tempo can be worked out, so the defaults leave the tempo alone whatever
// the rate.
records::ProcessParams params(double semitones, double rate = 1.0,
                              std::optional<double> beat = std::nullopt) {
    records::ProcessParams p;
    p.semitones = semitones;
    p.rate = rate;
    p.beat = beat;
    return p;
}

// Keys of the notes the project's reader finds, by channel, in file order.
std::vector<std::pair<int, int>> keys(const Bytes& bytes) {
    // ASSERT_TRUE can't be used in a function that returns a value. A failed read is reported here
    // and gives an empty list instead.
    auto model = parse_midi_file(bytes);
    EXPECT_TRUE(model) << model.error().message;
    std::vector<std::pair<int, int>> out;
    if (model)
        for (const auto& n : model->notes)
            out.emplace_back(n.channel, n.pitch);
    return out;
}

// Periods come track by track in file order, not sorted by tick across tracks.
std::vector<std::uint32_t> tempo_periods(const Bytes& bytes) {
    auto smf = read_smf(bytes);
    EXPECT_TRUE(smf) << smf.error().message;
    std::vector<std::uint32_t> out;
    if (smf)
        for (const auto& t : smf->tracks)
            for (const auto& e : t.events)
                if (const auto* m = std::get_if<SmfMeta>(&e.body); m && m->type == 0x51)
                    out.push_back((std::uint32_t{m->data[0]} << 16) | (m->data[1] << 8)
                                  | m->data[2]);
    return out;
}

// A failed render is reported and gives empty bytes, so the readers called on the result fail as
// well.
Bytes render(const Bytes& source, const records::ProcessParams& p,
             std::optional<std::string_view> category = std::nullopt) {
    auto out = render_midi_bytes(source, p, category);
    EXPECT_TRUE(out) << out.error().message;
    return out ? *out : Bytes{};
}

const Bytes kMelodyAndDrums = smf_bytes(
    {cat({note_on(0, 60), note_on(9, 36), note_off(0, 60, 480), note_off(9, 36, 0), kEndOfTrack})});
// Keys 120 and 3 lie close to the ends of the 0 to 127 range, so that moving them by 14 pushes one
// of them out on either side.
const Bytes kMelody = smf_bytes(
    {cat({note_on(0, 120), note_on(0, 3), note_off(0, 120, 480), note_off(0, 3, 0), kEndOfTrack})});

TEST(MidiRenderTest, TransposesAllButDrumNotes) {
    struct Case {
        const char* name;
        const Bytes& source;
        double semitones;
        std::optional<std::string_view> category;
        std::vector<std::pair<int, int>> expected;  // notes sorted by start, then pitch
    };
    // A key that leaves the range comes back by whole octaves: 120 + 14 = 134 becomes 122, and 3 -
    // 14 = -11 becomes 1. The 1e12 semitones are first limited to 2,147,483,647, which is 7 above
    // a multiple of 12. So 120 ends as 127, and 3 as 118, the highest key with the same note name
    // as 10.
    const Case cases[] = {
        {"channel ten keeps its keys", kMelodyAndDrums, 3, "Drums", {{9, 36}, {0, 63}}},
        {"Drums without channel ten", kMelody, 3, "Drums", {{0, 3}, {0, 120}}},
        {"another category", kMelody, 3, "Bass", {{0, 6}, {0, 123}}},
        {"0.4 rounds to nothing", kMelody, 0.4, std::nullopt, {{0, 3}, {0, 120}}},
        {"folded by octaves up", kMelody, 14, std::nullopt, {{0, 17}, {0, 122}}},
        {"folded by octaves down", kMelody, -14, std::nullopt, {{0, 1}, {0, 106}}},
        {"the largest transposition", kMelody, 1e12, std::nullopt, {{0, 118}, {0, 127}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keys(render(c.source, params(c.semitones), c.category)), c.expected) << c.name;
}

TEST(MidiRenderTest, RetimesEveryTempoInProportion) {
    // The second tempo has half the period of the first, and each expected pair below keeps that
    // ratio, up to rounding.
    const Bytes two_tempos =
        smf_bytes({cat({tempo(500'000), note_on(0, 60), tempo(250'000, 960), kEndOfTrack})});
    // 120 BPM at rate 1.5 is 180 BPM: 333,333 us per beat.
    EXPECT_EQ(tempo_periods(render(two_tempos, params(0, 1.5, 0.5))),
              (std::vector<std::uint32_t>{333'333, 166'667}));
    // 1.00005 is within 0.0001 of 1 and counts as unchanged speed.
    EXPECT_EQ(tempo_periods(render(two_tempos, params(0, 1.00005, 0.5))),
              (std::vector<std::uint32_t>{500'000, 250'000}));
    // The speed changes here, but without a beat the tempos stay as read.
    EXPECT_EQ(tempo_periods(render(two_tempos, params(0, 1.5))),
              (std::vector<std::uint32_t>{500'000, 250'000}));
    // Rate 8 is limited to 4 (480 BPM), the tempo then to 400 BPM.
    EXPECT_EQ(tempo_periods(render(two_tempos, params(0, 8, 0.5))),
              (std::vector<std::uint32_t>{150'000, 75'000}));
}

TEST(MidiRenderTest, AFileWithoutTempoGetsOneAtTheStart) {
    const Bytes out = render(kMelody, params(0, 1.5, 0.5));
    // Header, "MTrk" and length, then delta 0 and FF 51 03 with the period.
    ASSERT_GT(out.size(), 29u);
    // 05 16 15 is 333,333, the period for 180 BPM. The size check above keeps this slice inside
    // the bytes.
    EXPECT_EQ(Bytes(out.begin() + 22, out.begin() + 29),
              (Bytes{0x00, 0xFF, 0x51, 0x03, 0x05, 0x16, 0x15}));
    auto model = parse_midi_file(out);
    ASSERT_TRUE(model);
    // 333,333 us stands for about 180.0002 BPM, so the exact match relies on the reader's
    // rounding.
    EXPECT_EQ(model->tempo, 180.0);
}

TEST(MidiRenderTest, KeepsEverythingElseAndCountsTheTracksRead) {
    const Bytes sysex_and_meta = cat({{0x00, 0xF0, 0x03, 0x7E, 0x01, 0xF7},
                                      {0x00, 0xFF, 0x03, 0x02, 'h', 'i'},
                                      {0x10, 0xC0, 0x05},
                                      {0x00, 0xB0, 0x07, 0x64}});
    // The header says one track; two are read.
    const Bytes source =
        smf_bytes({cat({sysex_and_meta, note_on(0, 60), note_off(0, 60, 96), kEndOfTrack}),
                   cat({note_on(1, 50), note_off(1, 50, 48), kEndOfTrack})});
    // No transposition and no new tempo: the events go through reading and writing only.
    const Bytes out = render(source, params(0));
    // Bytes 10 and 11 of the header hold the track count, high byte first.
    EXPECT_EQ(out[10], 0);
    EXPECT_EQ(out[11], 2);
    auto before = read_smf(source);
    auto after = read_smf(out);
    ASSERT_TRUE(before && after);
    ASSERT_EQ(after->tracks.size(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(after->tracks[t].events.size(), before->tracks[t].events.size());
        for (std::size_t i = 0; i < before->tracks[t].events.size(); ++i) {
            EXPECT_EQ(after->tracks[t].events[i].tick, before->tracks[t].events[i].tick);
            EXPECT_EQ(after->tracks[t].events[i].body, before->tracks[t].events[i].body);
        }
        // End of track is not among the stored events, so its position needs a check of its own.
        EXPECT_EQ(after->tracks[t].end_tick, before->tracks[t].end_tick);
    }
}

TEST(MidiRenderTest, RendersTheFileAtAPath) {
    vesk::test::TempDir dir;
    // Building the string from a range keeps the zero bytes, which a C string would end at.
    const auto source = dir.write("in.mid", std::string(kMelody.begin(), kMelody.end()));
    const auto rendered = render_midi(source, params(2), std::nullopt);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(keys(*rendered), (std::vector<std::pair<int, int>>{{0, 5}, {0, 122}}));

    // The reader's error text has to come through render_midi unchanged.
    const auto broken = dir.write("bad.mid", "not midi at all");
    const auto failed = render_midi(broken, params(2), std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Not a MIDI file");
}

}  // namespace
}  // namespace vesk::midi
