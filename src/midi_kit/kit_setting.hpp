#pragma once

// The user's kit choices, kept in the "midi_kit" setting as {"kick":12,...}.

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "records/enumerations.hpp"
#include "records/midi_settings.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::midi_kit {

// Never fails: a missing, unreadable or broken setting is an empty kit.
records::MidiKit read_midi_kit_setting(db::Db& db);

// Stores the sample for the role, or with none forgets the role's choice; an empty kit
// deletes the setting. Changes are serialised by a process-wide lock, so concurrent
// changes of different roles all stay. Fails with the database's text.
base::Result<void> set_kit_sample(db::Db& db, records::DrumRole role,
                                  std::optional<std::int64_t> sample_id);

}  // namespace vesk::midi_kit
