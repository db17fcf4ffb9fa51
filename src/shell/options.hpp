#pragma once

// The program's options, which are only the hosts': --serve (the browser host),
// --port N (0 or absent: a free port), --token-file F, and for tests --test-hooks (the
// browser host's scripted desktop and its test routes); --version prints the version.
// Other arguments are files or folders to open (what a launcher passes for dropped
// files), which the window hands to the page as a drop.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vesk::shell {

struct ProgramOptions {
    bool serve = false;
    std::uint16_t port = 0;
    std::optional<std::string> token_file;
    bool test_hooks = false;
    bool version = false;
    std::vector<std::string> files;
};

// `args` without the program name. Unknown options and bad values fail with a sentence.
base::Result<ProgramOptions> parse_options(std::span<const std::string> args);

}  // namespace vesk::shell
