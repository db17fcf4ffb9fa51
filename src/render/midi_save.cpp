/*
 * Saves MIDI bytes under a name in a folder, either always as a new file or by finding an earlier
 * file with the same content. The second way walks the numbered names from the first one, writing
 * at the first free name and comparing content at each taken one. Both hand the same filling
 * callback to the writers in base.
 */
#include "render/midi_save.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "base/files.hpp"
#include "base/new_file.hpp"

namespace vesk::render {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

base::FillFile fill_with(std::span<const std::uint8_t> bytes) {
    // The lambda keeps a view and not a copy, so the caller's buffer must stay alive until the
    // write is over.
    return [bytes](std::FILE* out) -> base::Result<> {
        // A short write may leave errno at 0; EIO then stands in so that the message still tells
        // of an error.
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            return base::fail(errno_text(errno ? errno : EIO));
        return {};
    };
}

}  // namespace

base::Result<fs::path> write_midi_file_in(const fs::path& dir, const std::string& name,
                                          std::span<const std::uint8_t> bytes) {
    return base::write_new_file_in(dir, name, fill_with(bytes));
}

base::Result<fs::path> unique_midi_path(const fs::path& dir, const std::string& name,
                                        std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return base::fail(ec.message());
    const base::FillFile fill = fill_with(bytes);
    for (unsigned n = 1; n < 100000; ++n) {
        const fs::path candidate = dir / base::numbered_name(name, n);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            auto written = base::write_new_file(candidate, fill);
            if (written)
                return candidate;
            // The write failed. If the name is still absent, the cause was something else and is
            // reported; if it now exists, another writer won it.
            if (::lstat(candidate.c_str(), &st) != 0)
                return base::fail(written.error().message);
            // Someone else wrote this name meanwhile: compare it like any other.
        }
        std::ifstream in(candidate, std::ios::binary);
        if (!in)
            return base::fail(errno_text(errno ? errno : EIO));
        const std::vector<char> held{std::istreambuf_iterator<char>(in), {}};
        if (in.bad())
            return base::fail(errno_text(EIO));
        // The sizes are compared first because std::equal takes no end for `bytes` and would read
        // past it if the held file were longer.
        if (held.size() == bytes.size()
            && std::equal(held.begin(), held.end(), bytes.begin(),
                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
            return candidate;
    }
    return base::fail(errno_text(EEXIST));
}

}  // namespace vesk::render
