#pragma once

// The sample that voices a drum role: the user's stored choice while it can still be
// played, otherwise the best candidate from the library.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "base/json/writer.hpp"
#include "base/result.hpp"
#include "records/enumerations.hpp"
#include "records/library_results.hpp"
#include "records/midi_settings.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::midi_kit {

struct KitChoice {
    records::KitSampleRef sample;
    bool chosen = false;  // the user's stored choice, not the best candidate
};

// One role of a kit listing.
struct KitSlot {
    records::DrumRole role = records::DrumRole::kKick;
    std::optional<records::KitSampleRef> sample;
    bool chosen = false;
    std::vector<records::KitSampleRef> candidates;  // at most 8, best first
};

// {"role","sample","chosen","candidates"}.
void write_json(json::Writer& w, const KitSlot& slot);

// A stored id that no longer qualifies (deleted, MIDI, offline or hidden source) falls
// back to best; it stays in the setting so the choice returns with its drive. Fails
// with the database's text.
base::Result<std::optional<KitChoice>> choose_kit_sample(
    db::Db& db, const records::MidiKit& kit, records::DrumRole role,
    const std::optional<records::KitSampleRef>& best);

// The listing of one role with up to 8 candidates.
base::Result<KitSlot> build_kit_slot(db::Db& db, const records::MidiKit& kit,
                                     records::DrumRole role);

// The file that plays the role's notes; none when there is no sample or the database
// fails (the role is then silent).
std::optional<std::pair<records::DrumRole, std::filesystem::path>> kit_slot_for_role(
    db::Db& db, const records::MidiKit& kit, records::DrumRole role);

}  // namespace vesk::midi_kit
