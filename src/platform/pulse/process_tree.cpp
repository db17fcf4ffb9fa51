/*
 * Answers questions about processes from /proc: in_process_tree climbs from a process through its
 * ancestors, with parent_of reading one stat file per step, and process_executable resolves the
 * exe link.
 */
#include "platform/pulse/process_tree.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vesk::platform::pulse {
namespace {

// The parent id from /proc/<pid>/stat; the command name in parentheses may itself hold
// blanks and parentheses, so the fields are read after the last ")".
std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // In "42 (a b) S 7 42" the state letter is at close + 2; the blank after it leads to 7, where
    // stol stops at the next blank.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size())
        return std::nullopt;
    // ") S 1234 ..."
    const std::size_t start = line.find(' ', close + 2);
    if (start == std::string::npos)
        return std::nullopt;
    try {
        return static_cast<pid_t>(std::stol(line.substr(start + 1)));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

bool in_process_tree(pid_t pid, pid_t root) {
    if (pid <= 0 || root <= 0)
        return false;
    // The bound ends the walk even if the ids read along the way form a circle.
    for (int depth = 0; depth < 128 && pid > 1; ++depth) {
        if (pid == root)
            return true;
        std::optional<pid_t> parent = parent_of(pid);
        if (!parent)
            return false;
        pid = *parent;
    }
    // The loop stops at pid 1 without comparing it, so a root of 1 is matched here.
    return pid == root;
}

std::optional<std::string> process_executable(pid_t pid) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        return std::nullopt;
    return target.string();
}

}  // namespace vesk::platform::pulse
