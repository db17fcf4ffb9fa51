#pragma once

// A closed take: what a take session hands over and the start-up recovery finds, and
// what land_take receives.

#include <filesystem>
#include <string>

#include "capture/take_context.hpp"

namespace vesk::capture {

struct FinishedTake {
    TakeContext context;
    std::filesystem::path path;
    std::string label;
    float threshold = 0;
    float floor = 0;
    bool system_or_app = true;
};

}  // namespace vesk::capture
