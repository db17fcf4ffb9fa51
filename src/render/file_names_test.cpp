/*
 * Checks the cleaning and composing of names on literal strings, and the move on real files in a
 * temporary folder.
 */
#include "render/file_names.hpp"

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace vesk::render {
namespace {

namespace fs = std::filesystem;

TEST(FileNamesTest, SanitizeAndVariationNames) {
    const std::pair<const char*, const char*> cleaned[] = {
        {"  Kick: Hard?  ", "Kick- Hard-"},
        {"a|b", "a-b"},
        {"\"*/:<>?\\|", "---------"},
        {"tab\there", "tab-here"},
        {"\xC2\x85x", "-x"},                         // U+0085 is a control character
        {"\xE2\x80\x83 wide \xE3\x80\x80", "wide"},  // Unicode spaces are trimmed
        {"   ", ""},
    };
    for (const auto& [in, out] : cleaned)
        EXPECT_EQ(sanitize_file_name(in), out) << in;

    // The label is cleaned before it is tested for emptiness, so a label of three spaces gives the
    // same form as no label at all.
    EXPECT_EQ(variation_file_name("Loop", "+3 st", "wav"), "Loop (+3 st).wav");
    EXPECT_EQ(variation_file_name("Loop", "", "wav"), "Loop.wav");
    EXPECT_EQ(variation_file_name("Loop", "   ", "mid"), "Loop.mid");
    EXPECT_EQ(variation_file_name("Kick", "a/b", "wav"), "Kick (a-b).wav");

    EXPECT_EQ(file_stem_or_sample("/x/Kick 90.wav"), "Kick 90");
    EXPECT_EQ(file_stem_or_sample("/x/take.final.aif"), "take.final");
    // A path ending in a slash has no file name part, which leads to the fallback name.
    EXPECT_EQ(file_stem_or_sample("/x/"), "Sample");
}

TEST(FileNamesTest, MoveIntoPlaceTakesAFreeName) {
    test::TempDir dir;
    dir.write("to/Loop.wav", "old");
    const auto from = dir.write("Loop.wav", "new");
    auto moved = move_into_place(from, dir / "to", "Loop.wav");
    ASSERT_TRUE(moved) << moved.error().message;
    // "Loop.wav" is already in the folder, so the moved file gets the next number.
    EXPECT_EQ(*moved, dir / "to/Loop 2.wav");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(fs::file_size(dir / "to/Loop.wav"), 3u);

    // A missing source is not a taken name: the loop ends on its first attempt and the system's
    // text reaches the caller unchanged.
    const auto missing = move_into_place(dir / "gone.wav", dir / "to", "gone.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
}  // namespace vesk::render
