/*
 * Maps each drum role to a rule of category and name words, and hands that rule to the database
 * query that returns the matching samples.
 */
#include "midi_kit/kit_roles.hpp"

#include <array>

#include "db/kit_reads.hpp"

namespace vesk::midi_kit {

namespace {
// Open hats and cymbals are filed under "Hat" too, so the roles split them by name.
const std::array<KitRoleRule, 7>& rules() {
    // Indexed by the numeric value of DrumRole, so a row must sit where its role does: row 4 is
    // the open hat, row 6 the cymbals. Reordering either side alone would silently give roles each
    // other's samples.
    static const std::array<KitRoleRule, 7> table{{
        {"Kick", {}, {}, {}},
        {"Snare", {}, {}, {"rim", "side"}},
        {"Clap", {}, {}, {"snap"}},
        {"Hat", {}, {"open", "ohh", "crash", "ride", "cym", "splash", "china"}, {}},
        {"Hat", {"open", "ohh"}, {"crash", "ride", "cym", "splash", "china"}, {}},
        {"Perc", {}, {}, {}},
        {"Hat", {"crash", "ride", "cym", "splash", "china"}, {}, {}},
    }};
    return table;
}
}  // namespace

const KitRoleRule& kit_role_rule(records::DrumRole role) {
    // at() throws std::out_of_range for a value past the table instead of reading beyond it.
    return rules().at(static_cast<std::size_t>(role));
}

base::Result<std::vector<records::KitSampleRef>> kit_role_candidates(db::Db& db,
                                                                     records::DrumRole role,
                                                                     std::size_t limit) {
    const KitRoleRule& rule = kit_role_rule(role);
    return db::kit_candidates(db, rule.category, rule.any_of, rule.none_of, rule.last,
                              limit == 0 ? 1 : limit);
}

}  // namespace vesk::midi_kit
