// The synthesiser and MIDI clip commands: the messages they hand the engine, the notes
// they refuse, the kit listing and pinning, the note roll of a MIDI file, and saved
// clips under free names.

#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/settings.hpp"
#include "midi/midi_writer.hpp"
#include "render/file_names.hpp"
#include "test_support/transport_state.hpp"

namespace vesk::commands::testing {
namespace {

using nlohmann::json;

// TEST_F takes its suite name from the class, so this empty subclass gives these tests a suite of
// their own on top of the shared set-up.
class SynthCommandsTest : public TransportFixture {};

// Takes the next message off the engine's queue, so calls must follow the order in which the
// commands were sent. A missing message or one of another type marks the test failed and yields a
// default T, which lets the caller carry on without touching an empty optional.
template <class T>
T message_of(EngineChannel& engine) {
    auto m = engine.next();
    // EXPECT and not ASSERT: a fatal assertion leaves its function with a bare return, which does
    // not compile in a function that returns a value.
    EXPECT_TRUE(m && std::holds_alternative<T>(*m));
    return m && std::holds_alternative<T>(*m) ? std::get<T>(*m) : T{};
}

TEST_F(SynthCommandsTest, NoteCommandsSendTheirMessages) {
    auto engine = engine_channel();
    start(engine.handle);
    EXPECT_EQ(ok("play_notes", R"({"notes": [{"note": 60, "at": 0.5, "length": 0.25,
                                 "velocity": 0.8}], "preset": "pluck"})"),
              json());
    const auto notes = message_of<audio::PlayNotes>(engine);
    // Fatal, because the next line indexes the first note.
    ASSERT_EQ(notes.notes.size(), 1u);
    // The expected velocity is written 0.8f: 0.8 has no exact binary form, so the double and the
    // float differ and the comparison has to be made with the float value.
    EXPECT_EQ(notes.notes[0], (records::NoteEvent{60, 0.5, 0.25, 0.8f}));
    EXPECT_EQ(notes.preset, records::Preset::kPluck);
    ok("play_notes", R"({"notes": [], "preset": "keys"})");  // empty: sent as it is
    EXPECT_TRUE(message_of<audio::PlayNotes>(engine).notes.empty());

    ok("play_sequence", R"({"sequence": {"notes": [{"note": 64, "start": 5.5, "length": 0.5,
                         "velocity": 1}], "beats": 4, "bpm": 0, "preset": "pad"}})");
    const auto seq = message_of<audio::PlaySequence>(engine);
    EXPECT_EQ(seq.sequence.beats, 4.0);
    EXPECT_EQ(seq.sequence.bpm, 0.0);  // the engine limits the tempo
    EXPECT_EQ(seq.sequence.preset, records::Preset::kPad);

    ok("stop_notes", "{}");
    message_of<audio::StopNotes>(engine);
    ok("stop_sequence", "{}");
    message_of<audio::StopSequence>(engine);
    ok("set_midi_voice", R"({"preset": "pad"})");
    EXPECT_EQ(message_of<audio::SetMidiVoice>(engine).preset, records::Preset::kPad);
    // An unknown preset name must give some sentence; its wording is left open here.
    EXPECT_NE(fails("set_midi_voice", R"({"preset": "organ"})"), "");
    // Six commands above sent a message and six were read back, so anything left in the queue
    // could only come from the refused "organ" call.
    EXPECT_FALSE(engine.next());
}

TEST_F(SynthCommandsTest, NotesNoVoiceCanTakeAreRefused) {
    auto engine = engine_channel();
    start(engine.handle);
    // Each row breaks one rule and gives the exact sentence expected. Optional fields that are not
    // under test are left out, such as "at" and "velocity" in the first row. The pitch 1e39 is a
    // finite double but lies beyond the largest float, about 3.4e38, so it also covers a pitch
    // that cannot be narrowed to single precision.
    const struct {
        const char* command;
        const char* args;
        const char* sentence;
    } cases[] = {
        {"play_notes", R"({"notes": [{"note": 300, "length": 1}], "preset": "pluck"})",
         "A note's pitch must be a number from 0 to 127"},
        {"play_notes", R"({"notes": [{"note": -1000, "length": 1}], "preset": "pluck"})",
         "A note's pitch must be a number from 0 to 127"},
        {"play_notes", R"({"notes": [{"note": 60, "length": 1, "velocity": 3}], "preset": "keys"})",
         "A note's velocity must be a number from 0 to 1"},
        {"play_notes", R"({"notes": [{"note": 60, "length": 1e300}], "preset": "keys"})",
         "A note's start and length must be numbers of seconds from 0 to 3600"},
        {"play_notes", R"({"notes": [{"note": 60, "at": -2, "length": 1}], "preset": "keys"})",
         "A note's start and length must be numbers of seconds from 0 to 3600"},
        {"play_sequence",
         R"({"sequence": {"notes": [{"note": 1e39, "start": 0, "length": 1}], "beats": 4,
            "bpm": 120, "preset": "keys"}})",
         "A note's pitch must be a number from 0 to 127"},
        {"play_sequence",
         R"({"sequence": {"notes": [{"note": 60, "start": 1e300, "length": 1}], "beats": 4,
            "bpm": 120, "preset": "keys"}})",
         "A note's start and length must be numbers of beats within 1000000"},
        {"play_sequence",
         R"({"sequence": {"notes": [], "beats": -1, "bpm": 120, "preset": "keys"}})",
         "A pattern's length must be a number of beats from 0 to 1000000"},
    };
    // No row reads from the queue, so the single check after the loop covers them all. The
    // arguments are printed on failure to tell which row it was.
    for (const auto& c : cases)
        EXPECT_EQ(fails(c.command, c.args), c.sentence) << c.args;
    EXPECT_FALSE(engine.next());  // nothing reached the engine
}

TEST_F(SynthCommandsTest, KitListingPinningAndConcurrentPins) {
    start(engine_channel().handle);
    json slots = ok("midi_kit", "{}");
    // Fatal, because the checks below index slots 0 and 3, and a shorter list would make those
    // reads invalid.
    ASSERT_EQ(slots.size(), 7u);
    EXPECT_EQ(slots[0]["role"], "kick");
    EXPECT_EQ(slots[0]["sample"]["id"], kKick);
    EXPECT_EQ(slots[0]["chosen"], false);
    EXPECT_EQ(slots[3]["role"], "hat");
    EXPECT_EQ(slots[3]["sample"], nullptr);  // the only hat is offline
    EXPECT_TRUE(slots[3]["candidates"].empty());

    // The setting holds one JSON object from role to sample id. A slot counts as chosen only while
    // its pinned sample is the one shown, as the offline pin further down demonstrates.
    slots = ok("set_midi_kit", R"({"role": "kick", "sampleId": 5})");
    EXPECT_EQ(slots[0]["sample"]["id"], kSnare);
    EXPECT_EQ(slots[0]["chosen"], true);
    EXPECT_EQ(setting("midi_kit"), R"({"kick":5})");
    // A pin on an offline sample is kept but shows the best candidate.
    slots = ok("set_midi_kit", R"({"role": "kick", "sampleId": 6})");
    EXPECT_EQ(slots[0]["sample"]["id"], kKick);
    EXPECT_EQ(slots[0]["chosen"], false);
    EXPECT_EQ(setting("midi_kit"), R"({"kick":6})");
    ok("set_midi_kit", R"({"role": "kick", "sampleId": null})");
    // Removing the last pin removes the setting itself; an empty object is not left in its place.
    EXPECT_EQ(setting("midi_kit"), std::nullopt);

    // Pins of different roles made at the same moment all stay.
    std::vector<std::thread> threads;
    // Listed in the order the saved object uses. That order does not depend on which thread
    // finishes first, so the result can be compared as one exact string.
    const char* roles[] = {"kick", "snare", "clap", "hat", "openHat", "perc", "cymbal"};
    for (int i = 0; i < 7; ++i)
        threads.emplace_back([&, i] {
            // A pin reads the whole object, changes one role and writes it back, so two
            // overlapping calls could lose one of the pins. Five rounds give more chances to
            // overlap. Each thread repeats the same id, 10 plus its index (hat, index 3, pins 13),
            // so the final value does not depend on timing.
            for (int k = 0; k < 5; ++k)
                run("set_midi_kit", std::string(R"({"role": ")") + roles[i] + R"(", "sampleId": )"
                                        + std::to_string(10 + i) + "}");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(setting("midi_kit"),
              R"({"kick":10,"snare":11,"clap":12,"hat":13,"openHat":14,"perc":15,"cymbal":16})");
}

TEST_F(SynthCommandsTest, MidiClipReadsTheNoteRoll) {
    start(engine_channel().handle);
    // Pitch, start, length and velocity, with times in beats. Pitches 36 and 46 are the General
    // MIDI bass drum and open hi-hat, hence the two drum roles expected below.
    const records::SeqNote notes[] = {{36, 0, 0.5, 1.0f}, {46, 1, 0.5, 0.5f}};
    const auto bytes = midi::write_midi_file(notes, 4, 120, "Groove");
    {
        // The upper-case extension is part of the test. The inner block closes the stream, so the
        // bytes are on disk before the command reads them.
        std::ofstream out(dir_ / "lib" / "Groove.MID", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    const json clip = ok("midi_clip", R"({"id": 2})");
    ASSERT_EQ(clip["notes"].size(), 2u);
    // No channel-10 notes, but the category "Drums": every note is a drum hit.
    EXPECT_EQ(clip["notes"][0]["drum"], "kick");
    EXPECT_EQ(clip["notes"][1]["drum"], "openHat");
    EXPECT_EQ(clip["notes"][1]["key"], 46);
    EXPECT_EQ(clip["notes"][1]["start"], 1.0);
    EXPECT_EQ(clip["beats"], 4.0);
    EXPECT_EQ(clip["barBeats"], 4.0);
    EXPECT_EQ(clip["tracks"], 1);
    EXPECT_EQ(clip["channels"], 1);

    EXPECT_EQ(fails("midi_clip", R"({"id": 99})"), "Sample not found");
    EXPECT_EQ(fails("midi_clip", R"({"id": 3})"), "This sample's drive isn't connected");
    // rfind with position 0 tests for a prefix, leaving the reader's own reason after the colon
    // open.
    EXPECT_EQ(fails("midi_clip", R"({"id": 1})").rfind("Couldn't read this MIDI file: ", 0), 0u);
}

// Reads in binary so that no byte is translated. A file that cannot be opened reads as an empty
// string, which fails the comparisons made here.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SynthCommandsTest, SavedClipsTakeFreeNamesAndReuseEqualFiles) {
    start(engine_channel().handle);
    const std::string a = R"({"notes": [{"note": 60, "start": 0, "length": 1, "velocity": 0.8}],
                             "beats": 4, "bpm": 120, "name": "C Major", "label": "120 BPM"})";
    // Differs from the first clip only in pitch, 62 against 60, so both ask for the same file name
    // with different contents.
    const std::string b = R"({"notes": [{"note": 62, "start": 0, "length": 1, "velocity": 0.8}],
                             "beats": 4, "bpm": 120, "name": "C Major", "label": "120 BPM"})";
    const auto renders = dir_ / "Music" / "Brimloft Rururazer" / "Renders";
    EXPECT_EQ(ok("save_midi", a), (renders / "C Major (120 BPM).mid").string());
    // Saving an equal clip again answers the existing path and adds no numbered copy.
    EXPECT_EQ(ok("save_midi", a), (renders / "C Major (120 BPM).mid").string());
    EXPECT_EQ(ok("save_midi", b), (renders / "C Major (120 BPM) 2.mid").string());
    // "MThd" opens the header chunk of every standard MIDI file.
    EXPECT_EQ(read_file(renders / "C Major (120 BPM) 2.mid").substr(0, 4), "MThd");
    // A clip without notes is still saved. The slash and colon become hyphens, and a label of
    // spaces adds no brackets to the name.
    EXPECT_EQ(ok("save_midi", R"({"notes": [], "beats": 4, "bpm": 90, "name": "a/b: c",
                                 "label": "   "})"),
              (renders / "a-b- c.mid").string());
    EXPECT_EQ(render::variation_file_name("Loop", "+3 st", "wav"), "Loop (+3 st).wav");
    // Outer spaces are trimmed, inner ones stay, and the colon and question mark each become a
    // hyphen.
    EXPECT_EQ(render::sanitize_file_name("  Kick: Hard?  "), "Kick- Hard-");
    // The bar, the control byte 01 and the two-byte UTF-8 control character U+0085 are replaced by
    // one hyphen each: three hyphens, not four.
    EXPECT_EQ(render::sanitize_file_name("a|b\x01\xc2\x85"), "a-b--");

    // Eight different clips saved at the same moment under one name: eight files, each
    // holding its own clip, and no temporary file left behind.
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<std::string> paths(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            paths[static_cast<std::size_t>(i)] =
                ok("save_midi", R"({"notes": [{"note": )" + std::to_string(40 + i)
                                    + R"(, "start": 0, "length": 1}], "beats": 4, "bpm": 100,
                                    "name": "Race", "label": ""})")
                    .get<std::string>();
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 8u);
    for (int i = 0; i < 8; ++i) {
        // The saved notes named no velocity, so the expected clip carries the default of 1.
        // Rebuilding it with the same writer checks that each path holds the pitch its own thread
        // sent.
        const records::SeqNote note{static_cast<float>(40 + i), 0, 1, 1.0f};
        const auto expected = midi::write_midi_file({&note, 1}, 4, 100, "Race");
        EXPECT_EQ(read_file(paths[static_cast<std::size_t>(i)]),
                  std::string(expected.begin(), expected.end()));
    }
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(renders)) {
        EXPECT_EQ(e.path().extension(), ".mid") << e.path();
        ++files;
    }
    // The four saves before the threads left three files, since the repeated clip reused its own;
    // the race adds eight.
    EXPECT_EQ(files, 3u + 8u);
}

}  // namespace
}  // namespace vesk::commands::testing
