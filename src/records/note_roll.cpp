#include "records/note_roll.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"

namespace vesk::records {

std::vector<std::uint8_t> pack_note_roll(std::span<const RollNote> notes, double clip_length) {
    std::vector<std::uint8_t> out;
    out.reserve(notes.size() * 4);
    for (const auto& n : notes) {
        // A zero clip length gives NaN or infinities; the saturating casts keep the
        // bytes within their ranges whatever comes.
        const double scale = 255.0 / clip_length;
        const auto start = std::min<std::uint8_t>(
            base::saturating_cast<std::uint8_t>(std::floor(n.start * scale)), 254);
        const auto length =
            std::max<std::uint8_t>(base::round_saturating<std::uint8_t>(n.length * scale), 1);
        out.push_back(start);
        out.push_back(length);
        out.push_back(n.key);
        out.push_back(n.velocity);
    }
    return out;
}

}  // namespace vesk::records
