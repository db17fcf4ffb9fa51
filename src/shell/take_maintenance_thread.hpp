#pragma once

// Starts the detached thread "vesk-takes", which puts the takes in order once per start
// (takes left in the holding folder, the Takes folder against its rows, pending
// analysis) and applies retention "week" with the desktop's Trash. Nothing waits for
// it. A thread that cannot be started is the start-up's error.

#include <filesystem>

#include "base/result.hpp"
#include "render/trash.hpp"
#include "shell/app_take_context.hpp"

namespace vesk::shell {

base::Result<void> start_take_maintenance(capture::TakeContext context,
                                          std::filesystem::path saved_sounds_dir,
                                          std::shared_ptr<render::Trash> trash);

}  // namespace vesk::shell
