/*
 * Draws the dot on evenly filled icons of two sizes, with and without an alpha channel, and
 * samples single pixels to see where it landed. The dot's colour must show in the middle of the
 * lower right quarter, the fill must remain at the points sampled outside it, and the source icon
 * must not change.
 */
#include "platform/gtk/recording_dot.hpp"

#include <array>

#include <gtest/gtest.h>

namespace vesk::platform::gtk {
namespace {

// Reads 255 as the alpha of a pixbuf without that channel, so both kinds compare alike. The row is
// found by rowstride because rows may be padded.
std::array<int, 4> pixel(GdkPixbuf* p, int x, int y) {
    const guchar* row = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p);
    const int n = gdk_pixbuf_get_n_channels(p);
    const guchar* px = row + x * n;
    return {px[0], px[1], px[2], n == 4 ? px[3] : 255};
}

// Icons come opaque or transparent, with or without an alpha channel.
TEST(RecordingDot, SitsOnTheLowerRightQuarterOfEveryIconAndLeavesTheIconAlone) {
    for (const bool alpha : {true, false}) {
        for (const int size : {16, 64}) {
            GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, size, size);
            gdk_pixbuf_fill(icon, 0x2040a0ff);
            GdkPixbuf* dotted = with_recording_dot(icon);
            ASSERT_TRUE(dotted);
            // For 64 the quarter spans 32 to 63 and this is 48; for 16 it spans 8 to 15 and this
            // is 12.
            const int centre = size * 3 / 4;  // the middle of the quarter
            EXPECT_EQ(pixel(dotted, centre, centre), (std::array<int, 4>{240, 68, 79, 255}))
                << size;
            EXPECT_EQ(pixel(dotted, size / 4, size / 4),
                      (std::array<int, 4>{0x20, 0x40, 0xa0, 255}));
            EXPECT_EQ(pixel(dotted, size - 1, 0), (std::array<int, 4>{0x20, 0x40, 0xa0, 255}));
            EXPECT_EQ(pixel(icon, centre, centre), (std::array<int, 4>{0x20, 0x40, 0xa0, 255}));
            g_object_unref(dotted);
            g_object_unref(icon);
        }
    }
}

}  // namespace
}  // namespace vesk::platform::gtk
