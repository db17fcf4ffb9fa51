#pragma once

// Take capture: the options of a take and the source it records, as the interface
// sends them ("arm_take", "set_take_options").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vesk::records {

struct TakeOptions {
    bool start_on_sound = false;
    std::optional<float> stop_after;    // seconds of silence that end a take; none: never
    bool keep_going = false;            // arm again after each take
    std::optional<float> threshold_db;  // none: the automatic threshold
    std::int32_t utc_offset = 0;        // minutes east of UTC
    friend bool operator==(const TakeOptions&, const TakeOptions&) = default;
};

// Tagged by "kind": "input" {device, channels}, "app" {pid, name}, "system".
// Two specs are the same source exactly when they compare equal.
struct SourceSpec {
    enum class Kind { kInput, kApp, kSystem };
    Kind kind = Kind::kSystem;
    std::string device;                   // kInput
    std::vector<std::uint16_t> channels;  // kInput; empty: the device's default
    std::uint32_t pid = 0;                // kApp
    std::string name;                     // kApp
    friend bool operator==(const SourceSpec&, const SourceSpec&) = default;
};

base::Result<TakeOptions> read_take_options(const json::Value& v);
base::Result<SourceSpec> read_source_spec(const json::Value& v);

// The bodies of the variants with fields, once the tag has been taken: `array_form`
// says whether v is the [tag, fields...] array.
base::Result<SourceSpec> deserialize_source_input(const json::Value& v, bool array_form);
base::Result<SourceSpec> deserialize_source_app(const json::Value& v, bool array_form);

// Command arguments: a failure is the command's invalid-arguments text.
base::Result<SourceSpec> source_spec_arg(std::string_view command, std::string_view key,
                                         const json::Value& v);

}  // namespace vesk::records
