#pragma once

// How well the pitch content of a sample without a detected key fits a scale:
// the share of its chroma on the scale's pitch classes, rescaled so that an even
// spread gives 0 and everything on the scale gives 1. Registered on every
// connection as the SQL function "scale_fit"(features, mask).

#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"

namespace vesk::db {

class Connection;

// `features` is the stored 244-byte feature blob (61 little-endian floats; chroma
// is values 30..41); bit k of `mask` selects pitch class k. None when the blob has
// another length, the chroma is not finite or sums to 0 or less, or the low 12 bits
// of the mask are all clear.
std::optional<double> scale_fit(std::span<const std::uint8_t> features, std::int64_t mask);

base::Result<void> register_scale_fit(Connection& connection);

}  // namespace vesk::db
