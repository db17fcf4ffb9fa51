#pragma once

// The start-up thread "vesk-takes": lands the takes left in the holding folder,
// reconciles the Takes folder with its rows, queues every row still waiting for
// analysis, and (through `retention`, when given) applies the "week" retention of
// unsaved takes. Runs once and ends; nothing waits for it.

#include <filesystem>
#include <functional>

#include "base/result.hpp"
#include "capture/take_context.hpp"

namespace vesk::capture {

// Moves unsaved takes added more than `age_seconds` ago to the Trash.
using TakeRetention = std::function<base::Result<>(const TakeContext& context,
                                                   const std::filesystem::path& saved_sounds_dir,
                                                   std::int64_t age_seconds)>;

void take_maintenance(const TakeContext& context, const std::filesystem::path& saved_sounds_dir,
                      const TakeRetention& retention);

}  // namespace vesk::capture
