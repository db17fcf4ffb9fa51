#pragma once

#include <string_view>

namespace vesk::indexer {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace vesk::indexer
