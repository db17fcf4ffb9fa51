/*
 * Writes the smaller library results as JSON, one object per record, with field names in the camel
 * case the page expects rather than the struct spelling. Nested lists go through the templates in
 * json_text.hpp.
 */
#include "records/library_results.hpp"

namespace vesk::records {

void write_json(json::Writer& w, const KitSampleRef& r) {
    w.begin_object();
    w.field_int("id", r.id);
    w.field_str("name", r.name);
    w.field_str("ext", r.ext);
    w.field_str("path", r.path);
    w.end_object();
}

void write_json(json::Writer& w, const FileDates& d) {
    w.begin_object();
    w.field_int("id", d.id);
    // Both dates are optional and independent, so one may be missing while the other is set.
    w.field_int("created", d.created);
    w.field_int("modified", d.modified);
    w.end_object();
}

void write_json(json::Writer& w, const RenameResult& r) {
    w.begin_object();
    w.field_int("id", r.id);
    w.field_str("from", r.from);
    w.field_str("to", r.to);
    // The error is optional and its field is written on success as well, so a reader tells failure
    // by its value, not by its presence.
    w.field_str("error", r.error);
    w.end_object();
}

void write_json(json::Writer& w, const DirNode& d) {
    w.begin_object();
    w.field_str("name", d.name);
    w.field_str("dir", d.dir);
    w.field_int("count", d.count);
    w.field_bool("hasChildren", d.has_children);
    w.end_object();
}

void write_json(json::Writer& w, const Subfolder& s) {
    w.begin_object();
    w.field_str("name", s.name);
    w.field_bool("hasChildren", s.has_children);
    w.end_object();
}

void write_json(json::Writer& w, const FolderCandidate& c) {
    w.begin_object();
    w.field_str("path", c.path);
    w.field_str("name", c.name);
    w.key("subfolders");
    // The vector template calls back to the Subfolder overload above for each item. It finds that
    // overload through the item's namespace, so the overload must stay in vesk::records.
    write_json(w, c.subfolders);
    w.end_object();
}

void write_json(json::Writer& w, const SuggestedFolder& s) {
    w.begin_object();
    w.field_str("path", s.path);
    w.field_str("label", s.label);
    w.end_object();
}

void write_json(json::Writer& w, const SavedSoundsDir& s) {
    w.begin_object();
    w.field_str("path", s.path);
    w.field_bool("isDefault", s.is_default);
    w.end_object();
}

}  // namespace vesk::records
