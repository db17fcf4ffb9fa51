#pragma once

// Indexer progress, the library's counts and the filter panel's histograms.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json/writer.hpp"

namespace vesk::records {

struct IndexProgress {
    bool scanning = false;  // folder scans are queued or running
    std::uint64_t found = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t watching = 0;
    bool refreshing = false;  // re-analyses are queued and make up the work left
    friend bool operator==(const IndexProgress&, const IndexProgress&) = default;
};

struct LibraryStats {
    std::int64_t total = 0;
    std::int64_t favorites = 0;
    std::int64_t loops = 0;
    std::int64_t oneshots = 0;
    std::int64_t recently_added = 0;
    std::int64_t played = 0;
    std::int64_t midi = 0;
};

// A text and its count, written as a two-element array.
using NamedCount = std::pair<std::string, std::int64_t>;

struct Facets {
    std::int64_t total = 0;
    std::int64_t loops = 0;
    std::int64_t oneshots = 0;
    std::int64_t midi = 0;
    std::vector<NamedCount> categories;
    std::vector<std::int64_t> bpm_hist;
    std::vector<std::int64_t> dur_hist;
    std::vector<std::int64_t> keys;
    std::vector<NamedCount> tags;
};

// The "index_progress" result: fields in declared order.
void write_json(json::Writer& w, const IndexProgress& p);
// The "index-progress" event payload: a generic JSON value for the page, whose keys
// stand in alphabetical order (done, found, refreshing, scanning, total, watching).
void write_index_progress_event(json::Writer& w, const IndexProgress& p);
void write_json(json::Writer& w, const LibraryStats& s);
void write_json(json::Writer& w, const Facets& f);

}  // namespace vesk::records
