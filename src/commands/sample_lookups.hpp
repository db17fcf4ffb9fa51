#pragma once

// The sample-to-file lookup and the category lookup that commands which open a
// sample's file share. Both run inline on the calling command's task.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "shell/app_state.hpp"

namespace vesk::commands {

// The stored path of the sample, unchanged and not tested for existence, or the
// sentence to reject with: "Sample not found", "This sample's drive isn't
// connected", or the database's error text.
base::Result<std::filesystem::path> resolve_sample_path(const shell::AppState& state,
                                                        std::int64_t id);

// The sample's category; none when it has none, when no row exists or when the read
// fails (callers cannot tell these apart, and need not).
std::optional<std::string> sample_category(const shell::AppState& state, std::int64_t id);

}  // namespace vesk::commands
