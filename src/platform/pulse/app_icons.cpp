/*
 * Turns an icon name into a data URL by searching the XDG data directories. icon_data_url refuses
 * names that are not plain, then tries the hicolor sizes and pixmaps of one directory after
 * another; the first candidate that read_png accepts is encoded.
 */
#include "platform/pulse/app_icons.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/base64.hpp"

namespace vesk::platform::pulse {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxIconBytes = 512 * 1024;

// The user's own directory comes first, so its icons win over the system's. A variable that is set
// but empty counts as unset, and empty list parts are skipped, since an empty path would make the
// lookup relative to the working directory.
std::vector<fs::path> data_dirs() {
    std::vector<fs::path> dirs;
    if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home)
        dirs.emplace_back(home);
    else if (const char* h = std::getenv("HOME"); h && *h)
        dirs.push_back(fs::path(h) / ".local/share");
    const char* list = std::getenv("XDG_DATA_DIRS");
    std::stringstream in(list && *list ? list : "/usr/local/share:/usr/share");
    std::string dir;
    while (std::getline(in, dir, ':'))
        if (!dir.empty())
            dirs.emplace_back(dir);
    return dirs;
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8)
           | p[3];
}

// The file's bytes when it is a PNG whose size lies in 1..256 on both sides.
std::optional<std::vector<std::uint8_t>> read_png(const fs::path& path) {
    std::error_code ec;
    // On failure file_size gives the largest value, so that case is refused here too, before
    // anything is read.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > kMaxIconBytes || ec)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // After the 8 signature bytes come the first chunk's length, its type at offset 12, then the
    // width at 16 and the height at 20, both big-endian: 24 bytes at least.
    if (bytes.size() < 24 || std::memcmp(bytes.data(), signature, 8) != 0
        || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const std::uint32_t width = be32(bytes.data() + 16);
    const std::uint32_t height = be32(bytes.data() + 20);
    if (width < 1 || width > 256 || height < 1 || height > 256)
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::string> icon_data_url(std::string_view icon_name) {
    // The name comes from another program: a plain file name only.
    if (icon_name.empty() || icon_name.size() > 200 || icon_name.find('/') != std::string_view::npos
        || icon_name.front() == '.')
        return std::nullopt;
    const std::string file = std::string(icon_name) + ".png";
    for (const fs::path& dir : data_dirs()) {
        // The order is the preference: a 48x48 icon is taken before a larger one.
        for (const char* size : {"48x48", "64x64", "128x128", "32x32", "256x256", "24x24"}) {
            if (auto png = read_png(dir / "icons/hicolor" / size / "apps" / file))
                return "data:image/png;base64," + base::base64_encode(*png);
        }
        if (auto png = read_png(dir / "pixmaps" / file))
            return "data:image/png;base64," + base::base64_encode(*png);
    }
    return std::nullopt;
}

}  // namespace vesk::platform::pulse
