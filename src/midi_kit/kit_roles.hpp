#pragma once

// Which library one-shots can voice a drum role: the category a sample must have and
// the words its name must, must not, or had better not contain.

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "records/enumerations.hpp"
#include "records/library_results.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::midi_kit {

struct KitRoleRule {
    std::string category;              // the stored category, matched exactly
    std::vector<std::string> any_of;   // the name holds at least one (when any)
    std::vector<std::string> none_of;  // the name holds none
    std::vector<std::string> last;     // names holding one are listed later
};

const KitRoleRule& kit_role_rule(records::DrumRole role);

// Best first; a limit of 0 is taken as 1. Fails with the database's text.
base::Result<std::vector<records::KitSampleRef>> kit_role_candidates(db::Db& db,
                                                                     records::DrumRole role,
                                                                     std::size_t limit);

}  // namespace vesk::midi_kit
