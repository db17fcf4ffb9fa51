#pragma once

// Every record has a write_json(json::Writer&, const Record&) that appends its object;
// lists and optionals of records write as arrays and null; to_json_text gives the text.

#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"

namespace vesk::records {

// Lists and optional values of any record: an array, or the record or null.
template <class T>
void write_json(json::Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& item : list)
        write_json(w, item);
    w.end_array();
}
template <class T>
void write_json(json::Writer& w, const std::optional<T>& value) {
    if (value) {
        write_json(w, *value);
    } else {
        w.null();
    }
}

template <class T>
std::string to_json_text(const T& record) {
    json::Writer w;
    write_json(w, record);
    return w.take();
}

}  // namespace vesk::records
