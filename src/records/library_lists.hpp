#pragma once

// Library folders and collections as the interface lists them, and one page of a
// library query.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "records/sample.hpp"

namespace vesk::records {

struct Source {
    std::int64_t id = 0;
    std::string path;
    std::string name;
    bool online = false;  // the folder is reachable
    std::int64_t count = 0;
    std::vector<std::string> excluded;  // excluded sub-folders, relative paths
    friend bool operator==(const Source&, const Source&) = default;
};

struct Collection {
    std::int64_t id = 0;
    std::string name;
    std::string color;
    std::int64_t count = 0;
    friend bool operator==(const Collection&, const Collection&) = default;
};

struct Page {
    std::int64_t total = 0;   // rows matching the query
    std::int64_t offset = 0;  // index of rows[0]
    std::vector<Sample> rows;
    friend bool operator==(const Page&, const Page&) = default;
};

void write_json(json::Writer& w, const Source& s);
void write_json(json::Writer& w, const std::vector<Source>& list);
void write_json(json::Writer& w, const Collection& c);
void write_json(json::Writer& w, const std::vector<Collection>& list);
void write_json(json::Writer& w, const Page& p);

}  // namespace vesk::records
