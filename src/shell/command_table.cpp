/*
 * Keeps command entries sorted so that a name is found by binary search. The constructor and find
 * must order names by the same rule, or lookups would miss entries that are there.
 */
#include "shell/command_table.hpp"

#include <algorithm>

namespace vesk::shell {
namespace {

// Length decides first, so "zip" comes before "abort".
bool before(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

}  // namespace

CommandTable::CommandTable(std::vector<CommandEntry> entries) {
    // Sorting puts equal names side by side, and a stable sort keeps them in the given order, so
    // the loop below keeps the first.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const CommandEntry& a, const CommandEntry& b) { return before(a.name, b.name); });
    for (auto& entry : entries) {
        if (!entries_.empty() && entries_.back().name == entry.name)
            continue;
        entries_.push_back(std::move(entry));
    }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    auto it = std::lower_bound(
        entries_.begin(), entries_.end(), name,
        [](const CommandEntry& e, std::string_view n) { return before(e.name, n); });
    // The search yields the first entry not before the name, which may be another name or the end.
    if (it == entries_.end() || it->name != name)
        return nullptr;
    return &*it;
}

std::vector<std::string_view> CommandTable::names() const {
    std::vector<std::string_view> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        out.push_back(e.name);
    return out;
}

}  // namespace vesk::shell
