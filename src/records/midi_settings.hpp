#pragma once

// The MIDI settings kept as JSON text in the settings table ("midi_clock",
// "midi_output", "midi_kit") and the scan's "excluded_folder_names". A stored text
// that does not read gives the default, silently.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/result.hpp"
#include "records/enumerations.hpp"

namespace vesk::records {

// Following a DAW's MIDI clock.
struct MidiClock {
    bool follow = false;
    std::optional<std::string> port;  // MIDI input port to listen to
    friend bool operator==(const MidiClock&, const MidiClock&) = default;
};

// Sending notes to a MIDI port.
struct MidiOutput {
    bool enabled = false;
    std::optional<std::string> port;
    std::optional<std::uint8_t> channel = 1;  // 1-16; none: the file's own channels
    friend bool operator==(const MidiOutput&, const MidiOutput&) = default;
};

// The sample id for each drum role that has one, indexed by DrumRole.
using MidiKit = std::array<std::optional<std::int64_t>, 7>;

base::Result<MidiClock> read_midi_clock(const json::Value& v);
base::Result<MidiOutput> read_midi_output(const json::Value& v);
base::Result<MidiClock> midi_clock_arg(std::string_view command, std::string_view key,
                                       const json::Value& v);
base::Result<MidiOutput> midi_output_arg(std::string_view command, std::string_view key,
                                         const json::Value& v);

// Compact stored texts: {"follow":..,"port":..} and {"enabled":..,"port":..,"channel":..}.
std::string serialize_midi_clock(const MidiClock& c);
std::string serialize_midi_output(const MidiOutput& o);
void write_json(json::Writer& w, const MidiClock& c);
void write_json(json::Writer& w, const MidiOutput& o);

// The kit text: one key per role with a sample, in role order; none when the kit is
// empty (the setting is then deleted rather than stored).
std::optional<std::string> serialize_midi_kit(const MidiKit& kit);

// Setting texts as stored (none: the setting is missing) to values; any failure gives
// the default.
std::vector<std::string> excluded_folder_names_from_text(std::optional<std::string_view> text);
MidiKit midi_kit_from_text(std::optional<std::string_view> text);
MidiClock midi_clock_from_text(std::optional<std::string_view> text);
MidiOutput midi_output_from_text(std::optional<std::string_view> text);

inline constexpr std::string_view kExcludedFolderNamesKey = "excluded_folder_names";
inline constexpr std::string_view kMidiKitKey = "midi_kit";
inline constexpr std::string_view kMidiClockKey = "midi_clock";
inline constexpr std::string_view kMidiOutputKey = "midi_output";

// The settings read through the settings store: get_setting(key) gives the stored text
// or none (std::optional of a string).
template <class GetSetting>
std::vector<std::string> load_excluded_folder_names(GetSetting&& get_setting) {
    return excluded_folder_names_from_text(get_setting(kExcludedFolderNamesKey));
}
template <class GetSetting>
MidiKit read_midi_kit_setting(GetSetting&& get_setting) {
    return midi_kit_from_text(get_setting(kMidiKitKey));
}
template <class GetSetting>
MidiClock read_midi_clock_setting(GetSetting&& get_setting) {
    return midi_clock_from_text(get_setting(kMidiClockKey));
}
template <class GetSetting>
MidiOutput read_midi_output_setting(GetSetting&& get_setting) {
    return midi_output_from_text(get_setting(kMidiOutputKey));
}

}  // namespace vesk::records
