#pragma once

#include <optional>
#include <string>
#include <vector>

#include "keys/key.hpp"

namespace vesk::keys {

// The last key-like token of a name's tokens (as split_name_tokens cuts them): mode 0, 1
// or 2 (a bare note letter is a root note). A bare letter needs context: last token, or
// next to a number or "bpm", and not after a word such as "vol" or "take".
std::optional<Key> find_key_in_text(const std::vector<std::string>& tokens);

}  // namespace vesk::keys
