/*
 * Resolves a drum role to one sample, for a listing or for playback. Both paths query the ranked
 * candidates first, take the front one as the fallback and pass it to choose_kit_sample, which
 * prefers the stored id. They differ on failure: the listing passes a database error on, while
 * playback turns it into no sample.
 */
#include "midi_kit/kit_slot.hpp"

#include <cstddef>

#include "db/kit_reads.hpp"
#include "midi_kit/kit_roles.hpp"
#include "records/json_text.hpp"

namespace vesk::midi_kit {

void write_json(json::Writer& w, const KitSlot& slot) {
    w.begin_object();
    w.field_str("role", records::drum_role_name(slot.role));
    w.key("sample");
    records::write_json(w, slot.sample);
    w.field_bool("chosen", slot.chosen);
    w.key("candidates");
    records::write_json(w, slot.candidates);
    w.end_object();
}

base::Result<std::optional<KitChoice>> choose_kit_sample(
    db::Db& db, const records::MidiKit& kit, records::DrumRole role,
    const std::optional<records::KitSampleRef>& best) {
    if (const auto& id = kit.at(static_cast<std::size_t>(role))) {
        VESK_TRY_ASSIGN(auto stored, db::kit_sample_by_id(db, *id));
        // An empty result is not an error: the id no longer qualifies, so control drops through to
        // the best candidate. A failed lookup has already returned by here and gets no fallback.
        if (stored)
            return KitChoice{std::move(*stored), true};
    }
    if (best)
        return KitChoice{*best, false};
    // A success that holds nothing, which callers must tell apart from a failure.
    return std::optional<KitChoice>{};
}

base::Result<KitSlot> build_kit_slot(db::Db& db, const records::MidiKit& kit,
                                     records::DrumRole role) {
    KitSlot slot;
    slot.role = role;
    VESK_TRY_ASSIGN(slot.candidates, kit_role_candidates(db, role, 8));
    std::optional<records::KitSampleRef> best;
    if (!slot.candidates.empty())
        best = slot.candidates.front();
    VESK_TRY_ASSIGN(auto choice, choose_kit_sample(db, kit, role, best));
    if (choice) {
        slot.sample = std::move(choice->sample);
        slot.chosen = choice->chosen;
    }
    return slot;
}

std::optional<std::pair<records::DrumRole, std::filesystem::path>> kit_slot_for_role(
    db::Db& db, const records::MidiKit& kit, records::DrumRole role) {
    auto candidates = kit_role_candidates(db, role, 1);
    if (!candidates)
        return std::nullopt;
    std::optional<records::KitSampleRef> best;
    if (!candidates->empty())
        best = candidates->front();
    auto choice = choose_kit_sample(db, kit, role, best);
    // Two layers: the first test catches a failed lookup, the second a role with neither a usable
    // choice nor a candidate.
    if (!choice || !*choice)
        return std::nullopt;
    return std::pair{role, std::filesystem::path((*choice)->sample.path)};
}

}  // namespace vesk::midi_kit
