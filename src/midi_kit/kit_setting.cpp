#include "midi_kit/kit_setting.hpp"

#include <cstddef>
#include <mutex>

#include "db/settings.hpp"

namespace vesk::midi_kit {

records::MidiKit read_midi_kit_setting(db::Db& db) {
    return records::midi_kit_from_text(db::get_setting(db, records::kMidiKitKey));
}

base::Result<void> set_kit_sample(db::Db& db, records::DrumRole role,
                                  std::optional<std::int64_t> sample_id) {
    // The whole map is read, changed and written back: two changes at the same moment
    // would otherwise lose one. Taken before the database's own locks.
    static std::mutex kit_setting_lock;
    std::lock_guard lock(kit_setting_lock);
    records::MidiKit kit = read_midi_kit_setting(db);
    kit.at(static_cast<std::size_t>(role)) = sample_id;
    return db::set_setting(db, records::kMidiKitKey, records::serialize_midi_kit(kit));
}

}  // namespace vesk::midi_kit
