#pragma once

// The table of commands the dispatcher knows. The commands module builds it, one entry
// per command; the dispatcher knows commands only through it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vesk::shell {

class CommandContext;

// A handler reads its injected arguments (host, then state, then the JSON arguments in
// declared order), does its work and returns the JSON text of its result or the
// sentence that rejects the call.
using Handler = std::function<base::Result<std::string>(CommandContext&)>;

struct CommandEntry {
    std::string name;
    Handler handler;
};

class CommandTable {
  public:
    CommandTable() = default;
    // Names must be unique; a repeated name keeps its first entry.
    explicit CommandTable(std::vector<CommandEntry> entries);

    // Exact, case-sensitive match of the whole name; nullptr on a miss.
    const CommandEntry* find(std::string_view name) const;
    std::size_t size() const { return entries_.size(); }
    std::vector<std::string_view> names() const;

  private:
    // Sorted by length, then bytes: a name of a length no command has misses at once.
    std::vector<CommandEntry> entries_;
};

}  // namespace vesk::shell
