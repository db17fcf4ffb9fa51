#pragma once

// The smaller library result records: kit slots, file dates, renames, folder trees,
// folder choices and the saved-sounds folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "records/json_text.hpp"

namespace vesk::records {

struct KitSampleRef {
    std::int64_t id = 0;
    std::string name;
    std::string ext;
    std::string path;
    friend bool operator==(const KitSampleRef&, const KitSampleRef&) = default;
};

struct FileDates {
    std::int64_t id = 0;
    std::optional<std::int64_t> created;  // Unix seconds; none when unreadable or before 1970
    std::optional<std::int64_t> modified;
};

struct RenameResult {
    std::int64_t id = 0;
    std::string from;
    std::string to;                    // equal to from when nothing changed
    std::optional<std::string> error;  // why it failed; none on success
};

struct DirNode {
    std::string name;
    std::string dir;  // relative path, as Sample's dir
    std::int64_t count = 0;
    bool has_children = false;
};

struct Subfolder {
    std::string name;
    bool has_children = false;
};

struct FolderCandidate {
    std::string path;
    std::string name;
    std::vector<Subfolder> subfolders;
};

struct SuggestedFolder {
    std::string path;
    std::string label;
};

struct SavedSoundsDir {
    std::string path;
    bool is_default = false;
};

void write_json(json::Writer& w, const KitSampleRef& r);
void write_json(json::Writer& w, const FileDates& d);
void write_json(json::Writer& w, const RenameResult& r);
void write_json(json::Writer& w, const DirNode& d);
void write_json(json::Writer& w, const Subfolder& s);
void write_json(json::Writer& w, const FolderCandidate& c);
void write_json(json::Writer& w, const SuggestedFolder& s);
void write_json(json::Writer& w, const SavedSoundsDir& s);

}  // namespace vesk::records
