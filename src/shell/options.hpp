#pragma once

// The program's options, which are only the hosts': --serve (the browser host),
// --port N (absent: the last start's port; 0: a free port), --token-file F, --new-token
// (the browser host's token made afresh instead of the one kept from the last start),
// and for tests --test-hooks (the browser host's scripted desktop and its test routes);
// --version prints the version.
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
    std::optional<std::uint16_t> port;
    std::optional<std::string> token_file;
    bool new_token = false;
    bool test_hooks = false;
    bool version = false;
    std::vector<std::string> files;
};

// `args` without the program name. Unknown options and bad values fail with a sentence.
base::Result<ProgramOptions> parse_options(std::span<const std::string> args);

}  // namespace vesk::shell
