/*
 * Writes indexer progress, library counts and filter-panel facets as JSON. Progress has two
 * writers with the same six fields in different orders, one for the query result and one for the
 * event. The facets use two local helpers, for plain number lists and for text-count pairs.
 */
#include "records/library_stats.hpp"

namespace vesk::records {
namespace {

// The numbers carry no labels, so their position is their only meaning; zero counts must stay in
// the list to keep later ones in place.
void write_counts(json::Writer& w, std::string_view name, const std::vector<std::int64_t>& v) {
    w.key(name);
    w.begin_array();
    for (auto n : v)
        w.integer(n);
    w.end_array();
}

// Pairs are written as an array of arrays, such as [["kick",12],["snare",7]], which preserves the
// vector's order; a JSON object would not promise that.
void write_pairs(json::Writer& w, std::string_view name, const std::vector<NamedCount>& v) {
    w.key(name);
    w.begin_array();
    for (const auto& [text, count] : v) {
        w.begin_array();
        w.string(text);
        w.integer(count);
        w.end_array();
    }
    w.end_array();
}

}  // namespace

void write_json(json::Writer& w, const IndexProgress& p) {
    w.begin_object();
    w.field_bool("scanning", p.scanning);
    w.field_int("found", p.found);
    w.field_int("done", p.done);
    w.field_int("total", p.total);
    w.field_int("watching", p.watching);
    w.field_bool("refreshing", p.refreshing);
    w.end_object();
}

// A field added to IndexProgress has to be added here as well as in write_json, at its
// alphabetical place by JSON name.
void write_index_progress_event(json::Writer& w, const IndexProgress& p) {
    w.begin_object();
    w.field_int("done", p.done);
    w.field_int("found", p.found);
    w.field_bool("refreshing", p.refreshing);
    w.field_bool("scanning", p.scanning);
    w.field_int("total", p.total);
    w.field_int("watching", p.watching);
    w.end_object();
}

void write_json(json::Writer& w, const LibraryStats& s) {
    w.begin_object();
    w.field_int("total", s.total);
    w.field_int("favorites", s.favorites);
    w.field_int("loops", s.loops);
    w.field_int("oneshots", s.oneshots);
    w.field_int("recentlyAdded", s.recently_added);
    w.field_int("played", s.played);
    w.field_int("midi", s.midi);
    w.end_object();
}

void write_json(json::Writer& w, const Facets& f) {
    w.begin_object();
    w.field_int("total", f.total);
    w.field_int("loops", f.loops);
    w.field_int("oneshots", f.oneshots);
    w.field_int("midi", f.midi);
    write_pairs(w, "categories", f.categories);
    write_counts(w, "bpmHist", f.bpm_hist);
    write_counts(w, "durHist", f.dur_hist);
    write_counts(w, "keys", f.keys);
    write_pairs(w, "tags", f.tags);
    w.end_object();
}

}  // namespace vesk::records
