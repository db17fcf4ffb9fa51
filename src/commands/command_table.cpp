#include "commands/command_table.hpp"

#include <utility>

#include "commands/library_queries.hpp"

namespace vesk::commands {

shell::CommandTable command_table() {
    std::vector<shell::CommandEntry> entries;
    register_library_queries(entries);
    return shell::CommandTable(std::move(entries));
}

}  // namespace vesk::commands
