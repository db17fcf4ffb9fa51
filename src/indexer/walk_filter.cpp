/*
 * Decides for one entry at a time whether a folder walk leaves it out. The order of the checks
 * matters: the start is kept before its name is looked at, and files are let through before the
 * rules that hold for folders alone.
 */
#include "indexer/walk_filter.hpp"

#include <vector>

#include "indexer/relative_path.hpp"

namespace vesk::indexer {

namespace {

// Both sides in ASCII lower case: the stored list drops names that differ only in ASCII
// case and a change of case alone rescans nothing, so matching must agree with that.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool matches_pattern(std::string_view name, std::string_view pattern) {
    const auto star = pattern.find('*');
    if (star == std::string_view::npos)
        return name == pattern;
    // A star at either end gives an empty first or last piece, which fits any name: "*backup*" is
    // cut into "", "backup" and "".
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto next = pattern.find('*', start);
        if (next == std::string_view::npos) {
            pieces.push_back(pattern.substr(start));
            break;
        }
        pieces.push_back(pattern.substr(start, next - start));
        start = next + 1;
    }
    const std::string_view first = pieces.front();
    if (!name.starts_with(first))
        return false;
    std::string_view rest = name.substr(first.size());
    // Taking the leftmost place for each middle piece leaves the most text for the rest, so no
    // other place need be tried.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        const auto at = rest.find(pieces[i]);
        if (at == std::string_view::npos)
            return false;
        rest = rest.substr(at + pieces[i].size());
    }
    // Looks just at the text not yet used, so pieces cannot overlap: for "a" and "a*a" nothing is
    // left for the last "a".
    return rest.ends_with(pieces.back());
}

}  // namespace

bool matches_excluded_name(std::string_view name, std::span<const std::string> patterns) {
    const std::string lower_name = ascii_lower(name);
    for (const auto& pattern : patterns)
        if (matches_pattern(lower_name, ascii_lower(pattern)))
            return true;
    return false;
}

bool walk_entry_filter(const FilterEntry& entry, const std::filesystem::path& root,
                       std::span<const std::string> excluded_dirs,
                       std::span<const std::string> excluded_names) {
    if (entry.depth == 0)
        return false;
    const std::string name = entry.path.filename().string();
    if (name.starts_with('.') || name == "__MACOSX")
        return true;
    if (!entry.is_dir)
        return false;
    if (name.ends_with(".app"))
        return true;
    if (matches_excluded_name(name, excluded_names))
        return true;
    if (const auto rel = relative_path(root, entry.path)) {
        for (const auto& dir : excluded_dirs) {
            if (dir.empty())
                continue;
            // The slash after dir keeps "Drums/Old" from covering "Drums/Older", and the size
            // check keeps that index in range.
            if (*rel == dir
                || (rel->size() > dir.size() && rel->starts_with(dir) && (*rel)[dir.size()] == '/'))
                return true;
        }
    }
    return false;
}

}  // namespace vesk::indexer
