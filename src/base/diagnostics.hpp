#pragma once

// Diagnostics are single lines on standard error beginning "vesk: ". There is no log
// file. Never pass secrets here.

#include <string_view>

namespace vesk::base {

// Writes "vesk: {text}" as one line.
void diag(std::string_view text);

// Writes "vesk: {text}{error}" as one line, as in "vesk: failed to index files: {error}".
void diag(std::string_view text, std::string_view error);

}  // namespace vesk::base
