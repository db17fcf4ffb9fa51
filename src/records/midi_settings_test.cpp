/*
 * Checks the exact JSON text the MIDI settings are written as, the errors their readers give, and
 * the fallback to defaults for stored text. Expected texts are compared in full, so a change in
 * field order, spacing or error wording fails here. The last test passes a lambda in place of a
 * settings store to cover the lookup by key.
 */
#include "records/midi_settings.hpp"

#include "test_support/record_json.hpp"

namespace vesk::records {
namespace {

using test::error_of;
using test::parse;

TEST(MidiSettings, WritersAndReaders) {
    EXPECT_EQ(serialize_midi_clock(MidiClock{}), "{\"follow\":false,\"port\":null}");
    // Quotes inside a port name must come out escaped.
    EXPECT_EQ(serialize_midi_clock(MidiClock{true, "DAW \"1\""}),
              "{\"follow\":true,\"port\":\"DAW \\\"1\\\"\"}");
    EXPECT_EQ(serialize_midi_output(MidiOutput{}),
              "{\"enabled\":false,\"port\":null,\"channel\":1}");
    // No channel is written as null, which keeps it distinct from the default channel 1.
    EXPECT_EQ(serialize_midi_output(MidiOutput{true, "Synth", std::nullopt}),
              "{\"enabled\":true,\"port\":\"Synth\",\"channel\":null}");
    EXPECT_EQ(*read_midi_clock(parse("[true,null]")), (MidiClock{true, std::nullopt}));
    EXPECT_EQ(*read_midi_output(parse(R"({"enabled":true})")),
              (MidiOutput{true, std::nullopt, std::nullopt}));
    // The array form needs both elements, while a map may leave out "port".
    EXPECT_EQ(error_of(read_midi_clock(parse("[true]"))),
              "invalid length 1, expected struct MidiClock with 2 elements");
    EXPECT_EQ(error_of(read_midi_output(parse("[true,null]"))),
              "invalid length 2, expected struct MidiOutput with 3 elements");
    // 300 does not fit in a u8, so the number itself is rejected before the missing "enabled"
    // matters.
    EXPECT_EQ(error_of(midi_output_arg("set_midi_output", "output", parse(R"({"channel":300})"))),
              "invalid args `output` for command `set_midi_output`: invalid value: integer "
              "`300`, expected u8");
    EXPECT_EQ(error_of(midi_clock_arg("set_midi_clock", "clock", parse("{}"))),
              "invalid args `clock` for command `set_midi_clock`: missing field `follow`");
}

TEST(MidiSettings, StoredTextsFallBackToDefaults) {
    EXPECT_EQ(midi_clock_from_text(" {\"follow\":true,\"port\":null} "),
              (MidiClock{true, std::nullopt}));
    EXPECT_EQ(midi_clock_from_text("[true,\"IAC\"]"), (MidiClock{true, "IAC"}));
    // In order: not a record, a trailing comma, a repeated key, the required "follow" missing,
    // empty text, and an array that is too short.
    for (const char* bad : {"true", "{\"follow\":true},", "{\"follow\":true,\"follow\":false}",
                            "{\"port\":\"x\"}", "", "[true]"}) {
        EXPECT_EQ(midi_clock_from_text(bad), MidiClock{}) << bad;
    }
    EXPECT_EQ(midi_clock_from_text(std::nullopt), MidiClock{});
    // The port "x" is readable, but the missing "enabled" discards the whole record, so nothing of
    // it is kept.
    EXPECT_EQ(midi_output_from_text("{\"port\":\"x\"}"), MidiOutput{});
    EXPECT_EQ(midi_output_from_text(std::nullopt).channel, 1);
    EXPECT_EQ(midi_output_from_text("{\"enabled\":true,\"channel\":10,\"port\":null}"),
              (MidiOutput{true, std::nullopt, 10}));
}

TEST(MidiSettings, KitAndExcludedNames) {
    MidiKit kit{};
    // The hat is set before the kick, yet the text lists the kick first, because the writer walks
    // the slots and not the order of assignment.
    kit[static_cast<int>(DrumRole::kHat)] = 9;
    kit[static_cast<int>(DrumRole::kKick)] = -3;
    EXPECT_EQ(serialize_midi_kit(kit), "{\"kick\":-3,\"hat\":9}");
    EXPECT_EQ(midi_kit_from_text(*serialize_midi_kit(kit)), kit);
    EXPECT_EQ(serialize_midi_kit(MidiKit{}), std::nullopt);

    auto two = midi_kit_from_text("{\"snare\":2,\"kick\":1,\"kick\":5}");
    EXPECT_EQ(two[0], 5);  // a repeated role: the later value wins
    EXPECT_EQ(two[1], 2);
    // Ids must be whole JSON numbers: 1.0, null and "1" all fail, as do an unknown role, a list
    // and text after the closing brace.
    for (const char* bad : {"{\"tom\":1}", "{\"kick\":1.0}", "{\"kick\":null}", "{\"kick\":\"1\"}",
                            "[1]", "{\"kick\":1} x"}) {
        EXPECT_EQ(midi_kit_from_text(bad), MidiKit{}) << bad;
    }

    EXPECT_EQ(excluded_folder_names_from_text("[\"node_modules\",\".git\"]"),
              (std::vector<std::string>{"node_modules", ".git"}));
    // An empty list is a valid value and the others are failures, but the caller sees the same
    // empty result.
    for (const char* empty : {"[]", "null", "{}", "[1]", "garbage"}) {
        EXPECT_TRUE(excluded_folder_names_from_text(empty).empty()) << empty;
    }
    EXPECT_TRUE(excluded_folder_names_from_text(std::nullopt).empty());
}

TEST(MidiSettings, ReadThroughASettingsStore) {
    // The store returns an owned string. The loaders view it through a string_view, which holds
    // because the temporary lives until the parsing call has returned.
    const auto store = [](std::string_view key) -> std::optional<std::string> {
        if (key == "midi_clock")
            return std::string("{\"follow\":true,\"port\":\"IAC\"}");
        if (key == "midi_kit")
            return std::string("{\"perc\":4}");
        return std::nullopt;
    };
    EXPECT_EQ(read_midi_clock_setting(store), (MidiClock{true, "IAC"}));
    // The store has no text for this key, so the default output comes back.
    EXPECT_EQ(read_midi_output_setting(store), MidiOutput{});
    EXPECT_EQ(read_midi_kit_setting(store)[static_cast<int>(DrumRole::kPerc)], 4);
    EXPECT_TRUE(load_excluded_folder_names(store).empty());
}

}  // namespace
}  // namespace vesk::records
