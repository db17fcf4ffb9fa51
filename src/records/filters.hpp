#pragma once

// The library filter every library question carries, its key part, and the page query
// that wraps it, as read from the interface's JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vesk::records {

struct KeyFilter {
    std::uint8_t pc = 0;    // tonic pitch class, C = 0
    std::uint8_t mode = 0;  // 0 major, 1 minor
    bool compatible = true;
    bool include_unpitched = true;
    bool root_in_scale = true;
    std::optional<std::vector<std::uint8_t>> scale;  // steps in semitones above pc
    bool by_notes = false;
    friend bool operator==(const KeyFilter&, const KeyFilter&) = default;
};

// Every field may be absent; the default value selects everything.
struct Filters {
    std::string text;
    bool songs_only = false;
    std::optional<std::string> kind;
    std::vector<std::string> categories;
    std::optional<double> bpm_min;
    std::optional<double> bpm_max;
    bool half_double = false;
    std::vector<std::uint8_t> subdivisions;
    std::optional<KeyFilter> key;
    std::optional<double> dur_min;
    std::optional<double> dur_max;
    std::vector<std::string> formats;
    std::optional<std::int64_t> channels;
    std::vector<std::int64_t> sample_rates;
    std::vector<std::string> tags;
    std::vector<std::string> exclude_tags;
    std::optional<std::int64_t> created_from;
    std::optional<std::int64_t> created_to;
    bool favorites = false;
    std::optional<std::int64_t> collection_id;
    std::optional<std::int64_t> source_id;
    std::optional<std::string> dir;
    std::optional<std::string> recent;  // "added" or "played"
    friend bool operator==(const Filters&, const Filters&) = default;
};

struct QueryRequest {
    Filters filters;
    std::string sort;
    bool desc = false;
    std::int64_t offset = 0;
    std::int64_t limit = 100;
    std::int64_t seed = 0;
    friend bool operator==(const QueryRequest&, const QueryRequest&) = default;
};

base::Result<KeyFilter> read_key_filter(const json::Value& v);
// Each list of a filter (tags, formats, sample rates, ...) as it is read.
inline constexpr json::ListBound kFilterValues{
    1'000, "A filter can hold at most 1,000 values in each of its lists"};

base::Result<Filters> read_filters(const json::Value& v);
base::Result<QueryRequest> read_query_request(const json::Value& v);

}  // namespace vesk::records
