#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding): the form in which byte arrays
// travel as JSON text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vesk::base {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Accepts only canonical padded text; anything else is an error.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vesk::base
