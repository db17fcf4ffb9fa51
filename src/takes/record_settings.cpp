/*
 * Reads the record settings out of the database, filling in a default where format or retention is
 * unset, and writes those two back. The shortcut and the folder are only reported here.
 */
#include "takes/record_settings.hpp"

#include "base/json/writer.hpp"
#include "db/settings.hpp"
#include "takes/take_library.hpp"

namespace vesk::takes {

records::RecordSettings read_record_settings(db::Db& db,
                                             const std::filesystem::path& saved_sounds_dir) {
    records::RecordSettings settings;
    settings.format = db::get_setting(db, "take_format").value_or("24");
    settings.retention = db::get_setting(db, "takes_retention").value_or("keep");
    // No default: an unset shortcut stays nullopt.
    settings.shortcut = db::get_setting(db, "record_shortcut");
    settings.recordings = json::to_valid_utf8(recordings_dir(saved_sounds_dir).string());
    return settings;
}

base::Result<void> store_record_settings(db::Db& db, const std::optional<std::string>& format,
                                         const std::optional<std::string>& retention) {
    // The match is exact, so "Float" and "24 " are refused. Both checks precede the first write,
    // so a bad retention can't leave a new format behind.
    if (format && *format != "24" && *format != "float")
        return base::fail("Unknown take format " + *format);
    if (retention && *retention != "keep" && *retention != "week" && *retention != "quit")
        return base::fail("Unknown choice for unsaved takes: " + *retention);
    if (format)
        VESK_TRY(db::set_setting(db, "take_format", *format));
    if (retention)
        VESK_TRY(db::set_setting(db, "takes_retention", *retention));
    return {};
}

}  // namespace vesk::takes
