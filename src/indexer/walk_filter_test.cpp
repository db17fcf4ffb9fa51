/*
 * Runs tables of names and paths through the pattern matching, the walk filter and the relative
 * path helpers. The paths are made up, and the filter is told by the tests whether an entry is a
 * folder and how deep it lies, so no folders have to be created.
 */
#include "indexer/walk_filter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "indexer/relative_path.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;

TEST(ExcludedName, StarPatterns) {
    struct Case {
        const char* name;
        std::vector<std::string> patterns;
        bool match;
    };
    // A star may stand for nothing, as in "ab" with "a*b". "acb" fails "a*b*c" because no text is
    // left after the "b" to supply the "c".
    const std::vector<Case> cases = {
        {"old", {"old"}, true},
        {"olds", {"old"}, false},
        {"tmpfiles", {"tmp*"}, true},
        {"mytmp", {"tmp*"}, false},
        {"my backup 2", {"*backup*"}, true},
        {"ab", {"a*b"}, true},
        {"axxb", {"a*b"}, true},
        {"abx", {"a*b"}, false},
        {"a", {"a*a"}, false},  // pieces never overlap
        {"aXbYc", {"a*b*c"}, true},
        {"acb", {"a*b*c"}, false},
        {"oldstuff", {"old*"}, true},
        {"anything", {"*"}, true},
        {"x", {"nope", "x"}, true},
        {"x", {}, false},
    };
    // The check for an empty list guards front(), which must not be called on an empty vector.
    for (const auto& c : cases)
        EXPECT_EQ(matches_excluded_name(c.name, c.patterns), c.match)
            << c.name << " / " << (c.patterns.empty() ? "" : c.patterns.front());
}

// Names match whatever their ASCII case, as the stored list compares them; other letters
// keep their case.
TEST(ExcludedName, AsciiCaseDoesNotCount) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"backup", "Backup", true},
        {"BACKUP", "backup", true},
        {"Backup", "Backup", true},
        {"Oldstuff", "old*", true},
        {"My Backup 2", "*BACKUP*", true},
        {"TMP", "t*p", true},
        {"Backups", "backup", false},
        {"\xC3\x84rger", "\xC3\xA4rger", false},  // Ä and ä are not ASCII
        {"\xC3\x84rger", "\xC3\x84RGER", true},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> patterns = {c.pattern};
        EXPECT_EQ(matches_excluded_name(c.name, patterns), c.match) << c.name << " / " << c.pattern;
    }
}

TEST(WalkEntryFilter, HiddenBundlesAndExclusions) {
    const fs::path root = "/lib/Samples";
    const std::vector<std::string> dirs = {"Drums/Old"};
    const std::vector<std::string> names = {"stale*"};
    struct Case {
        const char* rel;
        bool is_dir;
        bool skip;
    };
    // The ".app" ending is compared exactly, so "Foo.APP" is kept, while excluded names ignore
    // ASCII case and "Stalestuff" is skipped by "stale*".
    const std::vector<Case> cases = {
        {".cache", true, true},
        {"__MACOSX", true, true},
        {"__MACOSX", false, true},
        {".hidden.wav", false, true},
        {"Foo.app", true, true},
        {"Foo.app.wav", false, false},
        {"Foo.APP", true, false},
        {"Foo.app", false, false},  // only folders are bundles
        {"Drums/Old", true, true},
        {"Drums/Old/Kicks", true, true},
        {"Drums/Older", true, false},
        {"stalestuff", true, true},
        {"Stalestuff", true, true},
        {"stalestuff.wav", false, false},  // names exclude folders only
        {"Keys/Rhodes", true, false},
    };
    for (const auto& c : cases) {
        // FilterEntry holds a reference to its path, so the path is a variable that outlives the
        // entry. Depth 1 serves nested entries too, since the filter only asks whether the depth
        // is zero.
        const fs::path path = root / c.rel;
        EXPECT_EQ(walk_entry_filter({path, 1, c.is_dir}, root, dirs, names), c.skip) << c.rel;
    }
    // The start of a walk is never skipped, even a hidden folder.
    const fs::path hidden = "/lib/.Samples";
    // Depth 0 makes the difference: at any other depth the leading dot would get this folder
    // skipped.
    EXPECT_FALSE(walk_entry_filter({hidden, 0, true}, hidden, dirs, names));
}

// "/a/bc/d" begins with the text "/a/b" but is not below it, so there is no value, while the root
// itself gives an empty string. relative_dir gives an empty string both for a file directly in the
// root and for one outside it, so callers cannot tell these two apart.
TEST(RelativePath, ComponentWise) {
    EXPECT_EQ(relative_path("/a/b", "/a/b/c/d.wav"), "c/d.wav");
    EXPECT_EQ(relative_path("/a/b", "/a/b"), "");
    EXPECT_EQ(relative_path("/a/b/", "/a/b/c"), "c");
    EXPECT_EQ(relative_path("/a/b", "/a/bc/d"), std::nullopt);
    EXPECT_EQ(relative_path("/a/b", "/x"), std::nullopt);
    EXPECT_EQ(relative_dir("/a/b", "/a/b/c/d/e.wav"), "c/d");
    EXPECT_EQ(relative_dir("/a/b", "/a/b/e.wav"), "");
    EXPECT_EQ(relative_dir("/a/b", "/elsewhere/e.wav"), "");
}

}  // namespace
}  // namespace vesk::indexer
