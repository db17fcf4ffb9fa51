#pragma once

// The record settings as one record: the format of landed takes ("take_format"), what
// happens to unsaved takes ("takes_retention"), the record shortcut ("record_shortcut")
// and the Recordings folder. Stored values are reported as stored; only writes are
// checked.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "records/device_results.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::takes {

// Never fails: a missing or unreadable setting reads as its default.
records::RecordSettings read_record_settings(db::Db& db,
                                             const std::filesystem::path& saved_sounds_dir);

// Checks both values before storing either: "Unknown take format {}" or "Unknown choice
// for unsaved takes: {}" with the text as sent. Absent values are left as they are.
base::Result<void> store_record_settings(db::Db& db, const std::optional<std::string>& format,
                                         const std::optional<std::string>& retention);

}  // namespace vesk::takes
