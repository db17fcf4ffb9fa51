/*
 * Pins the exact JSON text and packed bytes that the result records turn into. The JSON cases fill
 * a record by position, hand it to to_json_text and compare the text, so a renamed key, a new
 * order or another number format fails here. The byte cases call the packers directly and then
 * check the Base64 text made from the same bytes. The tests share no state, so they can run in any
 * order.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "records/device_results.hpp"
#include "records/events.hpp"
#include "records/json_text.hpp"
#include "records/library_results.hpp"
#include "records/library_stats.hpp"
#include "records/midi_results.hpp"
#include "records/note_roll.hpp"
#include "records/similar.hpp"
#include "records/sound_map.hpp"

namespace vesk::records {
namespace {

TEST(Results, LibraryRecordsGolden) {
    // An error that is not set still gets its key, with null as the value. Readers can count on
    // the same keys in every row.
    EXPECT_EQ(to_json_text(RenameResult{4, "a", "a", std::nullopt}),
              "{\"id\":4,\"from\":\"a\",\"to\":\"a\",\"error\":null}");
    // Zero and absent must stay apart: created holds 0 and is written as 0, while the empty
    // modified becomes null.
    EXPECT_EQ(to_json_text(FileDates{1, 0, std::nullopt}),
              "{\"id\":1,\"created\":0,\"modified\":null}");
    EXPECT_EQ(to_json_text(FolderCandidate{"/m", "m", {{"a", true}}}),
              "{\"path\":\"/m\",\"name\":\"m\",\"subfolders\":[{\"name\":\"a\",\"hasChildren\":"
              "true}]}");
    EXPECT_EQ(to_json_text(DirNode{"b", "a/b", 3, false}),
              "{\"name\":\"b\",\"dir\":\"a/b\",\"count\":3,\"hasChildren\":false}");
    // An empty optional at the top level is the bare word null, not an empty object.
    EXPECT_EQ(to_json_text(std::optional<SavedSoundsDir>()), "null");
    EXPECT_EQ(to_json_text(SavedSoundsDir{"/s", true}), "{\"path\":\"/s\",\"isDefault\":true}");
    EXPECT_EQ(to_json_text(std::vector<KitSampleRef>{{1, "k", "wav", "/k.wav"}}),
              "[{\"id\":1,\"name\":\"k\",\"ext\":\"wav\",\"path\":\"/k.wav\"}]");
    EXPECT_EQ(to_json_text(SuggestedFolder{"/x", "X"}), "{\"path\":\"/x\",\"label\":\"X\"}");
    EXPECT_EQ(to_json_text(Similar{std::nullopt, {}, 3, 1, "Nothing to compare yet."}),
              "{\"target\":null,\"items\":[],\"described\":3,\"pending\":1,"
              "\"message\":\"Nothing to compare yet.\"}");
    Sample s;
    s.kind = "loop";
    // The score must be printed as a float: 0.1f gives 0.1, whereas widening it to double first
    // would give 0.10000000149011612. Only the end of the row is matched, because sample_test.cpp
    // checks the full sample text.
    EXPECT_NE(to_json_text(ScoredRow{s, 0.1f}).find("\"rhythm\":null},\"score\":0.1}"),
              std::string::npos);
}

TEST(Results, ProgressStatsFacets) {
    // The same progress is written in two layouts below. to_json_text uses scanning, found, done,
    // total, watching, refreshing; the event sorts its keys by alphabet. The differing numbers 10,
    // 4, 9 and 2 reveal any swapped pair.
    const IndexProgress p{true, 10, 4, 9, 2, false};
    EXPECT_EQ(to_json_text(p),
              "{\"scanning\":true,\"found\":10,\"done\":4,\"total\":9,\"watching\":2,"
              "\"refreshing\":false}");
    json::Writer w;
    write_index_progress_event(w, p);
    EXPECT_EQ(w.text(),
              "{\"done\":4,\"found\":10,\"refreshing\":false,\"scanning\":true,\"total\":9,"
              "\"watching\":2}");
    // Seven different values, so two counters written under each other's key cannot go unnoticed.
    EXPECT_EQ(to_json_text(LibraryStats{1, 2, 3, 4, 5, 6, 7}),
              "{\"total\":1,\"favorites\":2,\"loops\":3,\"oneshots\":4,\"recentlyAdded\":5,"
              "\"played\":6,\"midi\":7}");
    // Each name and count pair becomes a two-element array such as ["Kick",2], not an object.
    // Counters left alone print 0 and lists left alone print [].
    Facets f;
    f.total = 2;
    f.categories = {{"Kick", 2}};
    f.bpm_hist = {0, 1};
    f.tags = {{"dark", 1}, {"warm", 1}};
    EXPECT_EQ(to_json_text(f),
              "{\"total\":2,\"loops\":0,\"oneshots\":0,\"midi\":0,\"categories\":[[\"Kick\",2]],"
              "\"bpmHist\":[0,1],\"durHist\":[],\"keys\":[],\"tags\":[[\"dark\",1],[\"warm\",1]]}");
}

TEST(Results, SoundMapBytes) {
    // The first id is 2^32 + 5, so only its low 32 bits, 5, reach the bytes. Its y of 1.0 becomes
    // 65535, stored as 0xff 0xff.
    const MapPoint points[] = {{0x1'0000'0005, 0.0, 1.0, 7, 200, 9}, {-2, 0.5, 2.0, 0, 0, 0}};
    const auto bytes = pack_map_points(points);
    // This has to stop the test on a wrong size, since the iterators at begin() + 12 below would
    // otherwise run past the end.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 12)),
              (std::vector<std::uint8_t>{5, 0, 0, 0, 0, 0, 0xff, 0xff, 7, 200, 9, 0}));
    // -2 keeps its low 32 bits; 0.5 * 65535 rounds half away to 32768; 2.0 clamps.
    EXPECT_EQ(
        (std::vector<std::uint8_t>(bytes.begin() + 12, bytes.end())),
        (std::vector<std::uint8_t>{0xfe, 0xff, 0xff, 0xff, 0x00, 0x80, 0xff, 0xff, 0, 0, 0, 0}));

    // Ten flags need two bytes. Point 0 sets bit 0 of the first byte, and the six spare high bits
    // of the second stay 0.
    const bool raw[10] = {true, false, false, false, false, false, false, false, false, true};
    EXPECT_EQ(pack_match_bits(raw),
              (std::vector<std::uint8_t>{0x01, 0x02}));  // point 9: bit 1 of byte 1
    const MapMatches some = map_matches_from(raw);
    EXPECT_EQ(to_json_text(some), "{\"bits\":\"AQI=\",\"matched\":2}");
    // When every flag is set the bit set is dropped: bits is null and matched alone tells that all
    // 3 points pass.
    const bool all[3] = {true, true, true};
    EXPECT_EQ(to_json_text(map_matches_from(all)), "{\"bits\":null,\"matched\":3}");

    // The points text stands for 100 points of 12 bytes, hence 1200 zeros. The last five numbers
    // are described, pending, offline, failed and no_features, in declared order.
    SoundMap m{"k1",
               100,
               base::base64_encode(std::vector<std::uint8_t>(1200, 0)),
               {{255, 0.5f, 0.25f, 4}},
               5,
               0,
               3,
               2,
               1};
    // The comparison starts at the labels, which keeps the 1600 Base64 characters of the points
    // out of the expected text.
    const std::string text = to_json_text(m);
    EXPECT_EQ(text.substr(text.find("\"labels\"")),
              "\"labels\":[{\"group\":255,\"x\":0.5,\"y\":0.25,\"count\":4}],\"described\":5,"
              "\"pending\":0,\"leftOut\":{\"offline\":3,\"failed\":2,\"noFeatures\":1}}");
}

TEST(Results, NoteRollBytes) {
    // Four bytes per note, with 4.0 as the full length of the roll. A length of 1.0 is a quarter
    // of it and gives 64. The start 3.999 gives 254, and so does 5.0, which lies past the end. The
    // length 0.0001 is raised to 1 so that the note does not vanish, and 9.0 is held at 255. The
    // last two bytes pass unchanged, including the high bit in 0x83.
    const RollNote notes[] = {
        {0.0, 1.0, 60, 100}, {3.999, 0.0001, 0x80 | 3, 127}, {5.0, 9.0, 1, 1}};
    EXPECT_EQ(pack_note_roll(notes, 4.0),
              (std::vector<std::uint8_t>{0, 64, 60, 100, 254, 1, 0x83, 127, 254, 255, 1, 1}));
    // The first note alone is the four bytes 0, 64, 60, 100. One byte is left over after a group
    // of three, hence the two padding signs.
    EXPECT_EQ(base::base64_encode(pack_note_roll(std::span(notes, 1), 4.0)), "AEA8ZA==");
}

TEST(Results, EventsAndDeviceResultsGolden) {
    EXPECT_EQ(to_json_text(DawClock{DawClockState::kWaiting, std::nullopt}),
              "{\"state\":\"waiting\",\"bpm\":null}");
    // JSON has no infinity, so a tempo that is not finite is written as null.
    EXPECT_EQ(to_json_text(DawTempo{INFINITY}), "{\"bpm\":null}");
    // Floating-point fields keep their decimal point even for whole values: 0 is written as 0.0.
    EXPECT_EQ(to_json_text(LabTransport{false, 0, 0}),
              "{\"playing\":false,\"beat\":0.0,\"bpm\":0.0}");
    EXPECT_EQ(to_json_text(RecordLevel{0.1f, 8.0f, true}),
              "{\"level\":0.1,\"seconds\":8.0,\"done\":true}");
    EXPECT_EQ(to_json_text(TakeLanded{12, true}), "{\"id\":12,\"recovered\":true}");
    // An enum on its own is a complete JSON text: a quoted word.
    EXPECT_EQ(to_json_text(CaptureState::kArmed), "\"armed\"");

    // One note has a drum role and the other has none, which covers both the word and the null
    // form of drum.
    MidiClip clip{
        {{0.5, 1.0, 36, 100, DrumRole::kKick}, {1.0, 0.25, 60, 90, std::nullopt}}, 4.0, 4.0, 1, 2};
    EXPECT_EQ(to_json_text(clip),
              "{\"notes\":[{\"start\":0.5,\"length\":1.0,\"key\":36,\"velocity\":100,"
              "\"drum\":\"kick\"},{\"start\":1.0,\"length\":0.25,\"key\":60,\"velocity\":90,"
              "\"drum\":null}],\"beats\":4.0,\"barBeats\":4.0,\"tracks\":1,\"channels\":2}");
    MidiInputs in{{"IAC"}, false, {true, "IAC"}, {DawClockState::kRunning, 120.0}};
    EXPECT_EQ(to_json_text(in),
              "{\"ports\":[\"IAC\"],\"ownPort\":false,\"current\":{\"follow\":true,\"port\":"
              "\"IAC\"},\"status\":{\"state\":\"running\",\"bpm\":120.0}}");
    // A default MidiOutput is disabled and has no port, but its channel is 1, not 0.
    EXPECT_EQ(to_json_text(MidiOutputs{{}, false, MidiOutput{}}),
              "{\"ports\":[],\"ownPort\":false,\"current\":{\"enabled\":false,\"port\":null,"
              "\"channel\":1}}");
    EXPECT_EQ(to_json_text(OutputDevices{{"Speakers"}, std::nullopt}),
              "{\"devices\":[\"Speakers\"],\"current\":null}");
    EXPECT_EQ(to_json_text(RecordSettings{"24", "keep", std::nullopt, "/r"}),
              "{\"format\":\"24\",\"retention\":\"keep\",\"shortcut\":null,\"recordings\":\"/r\"}");
    // Empty braces for the four usage entries must still give full objects with zero files and
    // bytes.
    EXPECT_EQ(
        to_json_text(ClearRenders{{2, 100}, 1, {"/x", {}, {}, {}, {}}}),
        "{\"cleared\":{\"files\":2,\"bytes\":100},\"failed\":1,\"usage\":{\"path\":\"/x\","
        "\"all\":{\"files\":0,\"bytes\":0},\"olderThanWeek\":{\"files\":0,\"bytes\":0},"
        "\"olderThanMonth\":{\"files\":0,\"bytes\":0},\"scratch\":{\"files\":0,\"bytes\":0}}}");
    EXPECT_EQ(to_json_text(TakesListing{3, {}, 0}), "{\"sourceId\":3,\"rows\":[],\"bytes\":0}");
    EXPECT_EQ(to_json_text(WaveformDetail{{"AA=="}, 2.0}),
              "{\"channels\":[\"AA==\"],\"duration\":2.0}");
    EXPECT_EQ(to_json_text(std::vector<FontInfo>{{"Mono", true}}),
              "[{\"family\":\"Mono\",\"mono\":true}]");
}

}  // namespace
}  // namespace vesk::records
