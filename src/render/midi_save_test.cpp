/*
 * Checks how saved MIDI bytes find their name: equal bytes come back to their file, different
 * bytes move on to the next number, and overlong names are cut without splitting a character. Each
 * test works in a folder that does not exist beforehand, so creating it is covered too.
 */
#include "render/midi_save.hpp"

#include <gtest/gtest.h>

#include "render/file_names.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::render {
namespace {

TEST(MidiSaveTest, SameBytesFindTheirFileOtherBytesTheNextName) {
    test::TempDir dir;
    // Both have five bytes and differ only in the last, so size alone cannot tell them apart.
    const std::vector<std::uint8_t> a{'M', 'T', 'h', 'd', 1}, b{'M', 'T', 'h', 'd', 2};
    const auto folder = dir / "Renders";
    auto first = unique_midi_path(folder, "Riff (x).mid", a);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, folder / "Riff (x).mid");
    EXPECT_EQ(unique_midi_path(folder, "Riff (x).mid", a), first);
    EXPECT_EQ(unique_midi_path(folder, "Riff (x).mid", b), folder / "Riff (x) 2.mid");
    EXPECT_EQ(unique_midi_path(folder, "Riff (x).mid", b), folder / "Riff (x) 2.mid");
    // The search starts again at the unnumbered name each time, so the file numbered 2 does not
    // hide the first one.
    EXPECT_EQ(unique_midi_path(folder, "Riff (x).mid", a), first);
}

// A name longer than a file name may be is shortened at a character boundary, and the
// next name still gets its number.
TEST(MidiSaveTest, ALongMultibyteNameIsShortenedAndSaved) {
    test::TempDir dir;
    const std::vector<std::uint8_t> a{'M', 'T', 'h', 'd', 1}, b{'M', 'T', 'h', 'd', 2};
    const auto folder = dir / "Renders";
    std::string name;
    for (int i = 0; i < 90; ++i)
        name += "\xE3\x83\xAA";  // リ: 270 bytes
    const std::string file_name = variation_file_name(name, "Loop", "mid");
    auto first = unique_midi_path(folder, file_name, a);
    ASSERT_TRUE(first) << first.error().message;
    auto second = unique_midi_path(folder, file_name, b);
    ASSERT_TRUE(second) << second.error().message;
    // `b` is already held by the second file, yet this function never compares content and so
    // takes number 3.
    auto third = write_midi_file_in(folder, file_name, b);
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(unique_midi_path(folder, file_name, a), first);
    // Each character takes 3 bytes, so 75 * 3 = 225. The label stood at the end of the stem and is
    // cut off with the rest.
    const std::string kept = name.substr(0, 225);  // 75 whole characters
    EXPECT_EQ(first->filename().string(), kept + ".mid");
    EXPECT_EQ(second->filename().string(), kept + " 2.mid");
    EXPECT_EQ(third->filename().string(), kept + " 3.mid");
    EXPECT_EQ(std::filesystem::file_size(*third), b.size());
}

}  // namespace
}  // namespace vesk::render
