#pragma once

// The cache key of a sound map: which samples (all, loops, one-shots), the
// arrangement, and whether only songs were asked for. 3 x 7 x 2 keys at most.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "records/enumerations.hpp"

namespace vesk::shell {

enum class MapKind : std::uint8_t { kAll = 0, kLoops = 1, kOneShots = 2 };

struct MapKey {
    MapKind kind = MapKind::kAll;
    records::Aspect aspect = records::Aspect::kOverall;
    bool songs_only = false;
    friend bool operator==(const MapKey&, const MapKey&) = default;
};

struct MapKeyHash {
    std::size_t operator()(const MapKey& k) const noexcept {
        return std::hash<unsigned>{}(static_cast<unsigned>(k.kind) * 64u
                                     + static_cast<unsigned>(k.aspect) * 2u
                                     + (k.songs_only ? 1u : 0u));
    }
};

}  // namespace vesk::shell
