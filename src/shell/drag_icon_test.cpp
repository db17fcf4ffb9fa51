/*
 * Writes the icon into a temporary folder, reads it back through libpng, compares it with the
 * drawn pixels and samples a few spots. A second test makes the write fail at two different steps
 * and expects the system's own error text.
 */
#include "shell/drag_icon.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <png.h>

#include "test_support/temp_dir.hpp"

namespace vesk::shell {
namespace {

namespace fs = std::filesystem;

// Decodes a PNG file to RGBA with libpng's own reader.
std::vector<std::uint8_t> decode(const fs::path& path, png_uint_32& width, png_uint_32& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return {};
    // Set between the two reading calls, because the buffer size below depends on the chosen
    // output format.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    width = image.width;
    height = image.height;
    return pixels;
}

TEST(DragIcon, WrittenAsA64PixelImageAndReplacedOnTheNextStart) {
    test::TempDir dir;
    const fs::path path = dir / "drag-icon.png";
    dir.write("drag-icon.png", "an old file");
    ASSERT_TRUE(write_drag_icon(path));
    png_uint_32 w = 0, h = 0;
    const auto pixels = decode(path, w, h);
    // Still 0 when decoding failed, so the test stops here before it indexes an empty vector.
    ASSERT_EQ(w, 64u);
    ASSERT_EQ(h, 64u);
    EXPECT_EQ(pixels, drag_icon_pixels());
    // Corners lie outside the rounded tile; the middle of the tile is dark and opaque;
    // the bars are light.
    auto at = [&](int x, int y) {
        return &pixels[static_cast<std::size_t>((y * 64 + x) * 4)];
    };
    EXPECT_EQ(at(0, 0)[3], 0);
    EXPECT_EQ(at(32, 4)[3], 255);
    EXPECT_LT(at(32, 4)[0], 60);
    // The bar at 36 covers x from 33.5 to 38.5 and the next one starts at 41.5, so column 40 falls
    // into the gap.
    EXPECT_GT(at(36, 50)[0], 180);
    EXPECT_LT(at(40, 50)[0], 60);  // between two bars
    // Nothing is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST(DragIcon, AFolderInTheWayGivesTheSystemText) {
    test::TempDir dir;
    fs::create_directories(dir / "drag-icon.png" / "x");
    // The temporary file can still be created beside the folder; moving it onto the folder is what
    // fails.
    auto written = write_drag_icon(dir / "drag-icon.png");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, std::strerror(EISDIR));
    // Here the temporary file itself can't be created, as its folder does not exist.
    auto missing = write_drag_icon(dir / "no" / "drag-icon.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, std::strerror(ENOENT));
}

}  // namespace
}  // namespace vesk::shell
