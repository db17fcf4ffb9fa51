/*
 * Works out where a path lies below a root by walking the components of both side by side, without
 * reading the disk or resolving "..".
 */
#include "indexer/relative_path.hpp"

namespace vesk::indexer {

namespace fs = std::filesystem;

namespace {
// Empty components (from a trailing "/") say nothing about place.
bool is_blank(const fs::path& part) {
    return part.empty();
}
}  // namespace

std::optional<std::string> relative_path(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (;;) {
        while (r != root.end() && is_blank(*r))
            ++r;
        while (p != path.end() && is_blank(*p))
            ++p;
        // The whole root matched: p stands at the first component below it, or at the end when
        // path is the root itself.
        if (r == root.end())
            break;
        if (p == path.end() || *r != *p)
            return std::nullopt;
        ++r;
        ++p;
    }
    std::string out;
    for (; p != path.end(); ++p) {
        if (is_blank(*p))
            continue;
        if (!out.empty())
            out += '/';
        out += p->string();
    }
    return out;
}

std::string relative_dir(const fs::path& root, const fs::path& file) {
    // A path such as "/" is its own parent, so it counts as having no folder.
    if (!file.has_parent_path() || file.parent_path() == file)
        return "";
    return relative_path(root, file.parent_path()).value_or("");
}

}  // namespace vesk::indexer
