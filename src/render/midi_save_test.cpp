#include "render/midi_save.hpp"

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace vesk::render {
namespace {

TEST(MidiSaveTest, SameBytesFindTheirFileOtherBytesTheNextName) {
    test::TempDir dir;
    const std::vector<std::uint8_t> a{'M', 'T', 'h', 'd', 1}, b{'M', 'T', 'h', 'd', 2};
    const auto folder = dir / "Renders";
    auto first = unique_midi_path(folder, "Riff (x).mid", a);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, folder / "Riff (x).mid");
    EXPECT_EQ(unique_midi_path(folder, "Riff (x).mid", a), first);
    EXPECT_EQ(unique_midi_path(folder, "Riff (x).mid", b), folder / "Riff (x) 2.mid");
    EXPECT_EQ(unique_midi_path(folder, "Riff (x).mid", b), folder / "Riff (x) 2.mid");
    EXPECT_EQ(unique_midi_path(folder, "Riff (x).mid", a), first);
}

}  // namespace
}  // namespace vesk::render
