/*
 * Writes library folders, collections and a page of query rows as JSON, with the list overloads
 * calling the single-record ones for each item. An empty list becomes an empty array.
 */
#include "records/library_lists.hpp"

namespace vesk::records {

void write_json(json::Writer& w, const Source& s) {
    w.begin_object();
    w.field_int("id", s.id);
    w.field_str("path", s.path);
    w.field_str("name", s.name);
    w.field_bool("online", s.online);
    w.field_int("count", s.count);
    w.field_strs("excluded", s.excluded);
    w.end_object();
}

void write_json(json::Writer& w, const std::vector<Source>& list) {
    w.begin_array();
    for (const auto& s : list)
        write_json(w, s);
    w.end_array();
}

void write_json(json::Writer& w, const Collection& c) {
    w.begin_object();
    w.field_int("id", c.id);
    w.field_str("name", c.name);
    w.field_str("color", c.color);
    w.field_int("count", c.count);
    w.end_object();
}

void write_json(json::Writer& w, const std::vector<Collection>& list) {
    w.begin_array();
    for (const auto& c : list)
        write_json(w, c);
    w.end_array();
}

void write_json(json::Writer& w, const Page& p) {
    w.begin_object();
    w.field_int("total", p.total);
    w.field_int("offset", p.offset);
    w.key("rows");
    // Writes only the array, so the key must come just before it. The row overload comes from the
    // headers included for Sample.
    write_json(w, p.rows);
    w.end_object();
}

}  // namespace vesk::records
