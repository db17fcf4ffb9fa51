/*
 * Writes a similarity search result as JSON: the sample searched from, the scored rows, two counts
 * and a message. Each row nests a whole sample beside its score.
 */
#include "records/similar.hpp"

#include "records/json_text.hpp"

namespace vesk::records {

void write_json(json::Writer& w, const ScoredRow& r) {
    w.begin_object();
    w.key("row");
    write_json(w, r.row);
    w.field_f32("score", r.score);
    w.end_object();
}

void write_json(json::Writer& w, const Similar& s) {
    w.begin_object();
    w.key("target");
    // Uses the optional overload from sample.hpp, so a search without a library sample gives null.
    write_json(w, s.target);
    w.key("items");
    write_json(w, s.items);
    w.field_int("described", s.described);
    w.field_int("pending", s.pending);
    w.field_str("message", s.message);
    w.end_object();
}

}  // namespace vesk::records
