#pragma once
// What the capture layer asks of /proc: whether a process descends from another, and
// the executable a process runs (the key that makes one entry per application).

#include <optional>
#include <string>

#include <sys/types.h>

namespace vesk::platform::pulse {

// True when `pid` is `root` or one of its descendants (walking parent ids in /proc).
bool in_process_tree(pid_t pid, pid_t root);

// The target of /proc/<pid>/exe, when it can be read.
std::optional<std::string> process_executable(pid_t pid);

}  // namespace vesk::platform::pulse
