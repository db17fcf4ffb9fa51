/*
 * Draws a small picture from signed distances, encodes it as PNG in memory and puts it on disk.
 * For each pixel centre, drag_icon_pixels blends the tile, the bars and the ring in that order:
 * coverage turns a shape's distance into an alpha, and over mixes the shape in with it.
 * drag_icon_png passes those pixels to libpng, and write_drag_icon saves the bytes through a
 * temporary file. Encoding and writing return a failure as text.
 */
#include "shell/drag_icon.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/saturating.hpp"

namespace vesk::shell {
namespace {

struct Rgba {
    float r, g, b, a;
};

// Coverage of a pixel by a shape, from the signed distance to its edge (negative
// inside): a one-pixel soft edge.
float coverage(float distance) {
    // An edge right through the pixel centre gives 0.5, a centre 0.25 outside it gives 0.25, and
    // from 0.5 outside nothing is left.
    return std::clamp(0.5f - distance, 0.0f, 1.0f);
}

float rounded_box_distance(float x, float y, float cx, float cy, float half_w, float half_h,
                           float radius) {
    // Measured from the box shrunk by the radius. With half sizes of 30 and a radius of 10, a
    // point 31.5 off centre on both axes gets 11.5 twice, so its distance is about 16.3 - 10 =
    // 6.3.
    const float qx = std::fabs(x - cx) - half_w + radius;
    const float qy = std::fabs(y - cy) - half_h + radius;
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

Rgba over(Rgba top, float alpha, Rgba under) {
    const float a = top.a * alpha;
    const float out_a = a + under.a * (1 - a);
    // Both layers are transparent here, and mix would divide by zero.
    if (out_a <= 0)
        return {0, 0, 0, 0};
    auto mix = [&](float t, float u) {
        return (t * a + u * under.a * (1 - a)) / out_a;
    };
    return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), out_a};
}

}  // namespace

std::vector<std::uint8_t> drag_icon_pixels() {
    constexpr int n = kDragIconSize;
    const Rgba tile{0.11f, 0.12f, 0.15f, 1.0f};
    const Rgba bar{0.80f, 0.82f, 0.85f, 1.0f};
    // Bars: centre x and height, standing on a common base line.
    constexpr float kBars[][2] = {{12, 14}, {20, 24}, {28, 18}, {36, 28}, {44, 12}, {52, 20}};
    constexpr float kBase = 52, kBarHalfWidth = 2.5f;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(n * n * 4));
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            Rgba c = over(tile, coverage(rounded_box_distance(px, py, 32, 32, 30, 30, 10)),
                          {0, 0, 0, 0});
            for (const auto& b : kBars) {
                // y grows downwards, so a bar of height 14 runs from 38 to 52 and is centred on
                // 45.
                const float top = kBase - b[1];
                const float d = rounded_box_distance(px, py, b[0], (top + kBase) / 2, kBarHalfWidth,
                                                     b[1] / 2, 1.5f);
                c = over(bar, coverage(d), c);
            }
            // The ring above the middle.
            const float ring = std::fabs(std::hypot(px - 32, py - 14) - 5.0f) - 1.0f;
            // The distance is zero at radii 4 and 6, which makes a band 2 wide along a circle of
            // radius 5.
            c = over(bar, coverage(ring), c);
            std::uint8_t* p = &pixels[static_cast<std::size_t>((y * n + x) * 4)];
            p[0] = base::round_saturating<std::uint8_t>(c.r * 255);
            p[1] = base::round_saturating<std::uint8_t>(c.g * 255);
            p[2] = base::round_saturating<std::uint8_t>(c.b * 255);
            p[3] = base::round_saturating<std::uint8_t>(c.a * 255);
        }
    }
    return pixels;
}

base::Result<std::vector<std::uint8_t>> drag_icon_png() {
    std::vector<std::uint8_t> pixels = drag_icon_pixels();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kDragIconSize;
    image.height = kDragIconSize;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Without a buffer this call only finds out the size needed. The row stride of 0 stands for
    // tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return base::fail(std::string("cannot encode the image: ") + image.message);
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        return base::fail(std::string("cannot encode the image: ") + image.message);
    out.resize(size);
    return out;
}

base::Result<void> write_drag_icon(const std::filesystem::path& path) {
    VESK_TRY_ASSIGN(std::vector<std::uint8_t> png, drag_icon_png());
    // In the same folder, so the rename stays within one file system. mkostemp replaces the X
    // characters in this string.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return base::fail(std::strerror(errno));
    std::size_t done = 0;
    while (done < png.size()) {
        const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Taken before close and unlink, which may change errno. A write of 0 bytes sets no
            // errno, hence EIO.
            const std::string error = std::strerror(n < 0 ? errno : EIO);
            ::close(fd);
            ::unlink(temp.c_str());
            return base::fail(error);
        }
        done += static_cast<std::size_t>(n);
    }
    // mkostemp creates the file for its owner alone; this lets others read it.
    fchmod(fd, 0644);
    // close can report a late write error; the rename is then skipped and the old image stays.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string error = std::strerror(errno);
        ::unlink(temp.c_str());
        return base::fail(error);
    }
    return {};
}

}  // namespace vesk::shell
