/*
 * Turns free text into a usable file name and puts bytes under a name in a folder without
 * overwriting anything. Names are walked one UTF-8 code point at a time, first to replace
 * characters, then to trim the ends. Saving tries numbered candidates in order: a taken name is
 * compared with the bytes, a free one is claimed by moving a finished temporary file onto it. That
 * temporary is written at most once per save, and the paths that end without moving it remove it.
 */
#include "commands/midi_clip_files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"

namespace vesk::commands {
namespace {

// The code point starting at s[i] and its byte count; invalid bytes count as one
// byte that is no white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
    // pass for ASCII.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80)
        return {b, 1};
    // The lead byte gives the length. A stray continuation byte counts as 1 and a sequence cut off
    // by the end of the text is refused, so the loop below never reads past the end.
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n == 1 || i + n > s.size())
        return {0xFFFD, 1};
    // The mask keeps the lead byte's payload bits. For 0xC3 0xA9, n is 2 and the mask 0x1F,
    // leaving 3; then (3 << 6) | 0x29 gives 0xE9.
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            return {0xFFFD, 1};
        c = (c << 6) | (t & 0x3F);
    }
    return {c, n};
}

bool is_white_space(char32_t c) {
    return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
           || c == 0x205F || c == 0x3000;
}

// U+FFFD is not in the set, so sanitize_file_name copies invalid bytes through unchanged.
bool is_replaced(char32_t c) {
    if (c < 32 || (c >= 127 && c <= 159))
        return true;
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

std::string system_error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Whether the file at `path` holds exactly `bytes`; an error when it cannot be read.
base::Result<bool> holds(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // A different size settles it without reading. A failed size query is not an error yet:
    // opening the file decides.
    if (!ec && size != bytes.size())
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return base::fail(system_error_text(errno ? errno : EIO));
    std::vector<char> content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (in.bad())
        return base::fail(system_error_text(EIO));
    // The size is compared again because the file may have changed since it was queried, and
    // memcmp must not run past either buffer.
    return content.size() == bytes.size()
           && std::memcmp(content.data(), bytes.data(), bytes.size()) == 0;
}

// lstat does not follow links, so a dangling link also counts as a taken name.
bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes the bytes to a new temporary file beside the candidates.
base::Result<std::filesystem::path> write_temporary(const std::filesystem::path& folder,
                                                    std::span<const std::uint8_t> bytes) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id separates running programs and the counter separates saves within one.
        // The file sits in the target folder so that the later move stays within it.
        const auto path = folder
                          / (".saving-" + std::to_string(::getpid()) + "-"
                             + std::to_string(counter++) + ".mid.part");
        // O_EXCL fails on an existing name, such as a leftover of an earlier process with the same
        // id; the next attempt then uses the next counter value.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return base::fail(system_error_text(errno));
        }
        std::size_t done = 0;
        // write may take fewer bytes than offered, so each round goes on from `done`; an
        // interrupted call is simply repeated.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Kept before the cleanup, whose calls may overwrite errno.
                const int error = errno;
                ::close(fd);
                ::unlink(path.c_str());
                return base::fail(system_error_text(error));
            }
            done += static_cast<std::size_t>(n);
        }
        // Some file systems report a failed write only on close, so the file counts as written
        // only after this succeeds.
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(path.c_str());
            return base::fail(system_error_text(error));
        }
        return path;
    }
    return base::fail(system_error_text(EEXIST));
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, n] = code_point_at(text, i);
        // One "-" per code point, however many bytes it had: "a/b:c" becomes "a-b-c".
        if (is_replaced(c))
            out += '-';
        else
            out.append(text.substr(i, n));
        i += n;
    }
    // Trim white space at both ends.
    std::size_t begin = 0;
    while (begin < out.size()) {
        const auto [c, n] = code_point_at(out, begin);
        if (!is_white_space(c))
            break;
        begin += n;
    }
    // `end` follows the last code point that is not white space, so inner spaces stay. For " My
    // Clip " begin is 1 and end 8, which leaves the 7 bytes "My Clip". Text of white space alone
    // gives an empty string.
    std::size_t end = begin, i = begin;
    while (i < out.size()) {
        const auto [c, n] = code_point_at(out, i);
        i += n;
        if (!is_white_space(c))
            end = i;
    }
    return out.substr(begin, end - begin);
}

// Name and label are cleaned separately, the extension is used as given: "Kick/Snare", "v:2" and
// "mid" give "Kick-Snare (v-2).mid".
std::string variation_file_name(std::string_view name, std::string_view label,
                                std::string_view extension) {
    const std::string clean_label = sanitize_file_name(label);
    std::string file = sanitize_file_name(name);
    if (!clean_label.empty())
        file += " (" + clean_label + ")";
    file += ".";
    file += extension;
    return file;
}

base::Result<std::filesystem::path> unique_midi_path(const std::filesystem::path& folder,
                                                     const std::string& name,
                                                     std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return base::fail(ec.message());
    // Only the last dot splits, so "Beat.v2.mid" is followed by "Beat.v2 2.mid". A name whose only
    // dot comes first has no extension.
    const std::size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot != 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : std::string();

    // Stays empty until a free name turns up, so finding the same bytes at once writes nothing.
    // Later candidates reuse it.
    std::optional<std::filesystem::path> temporary;
    auto discard = [&] {
        if (temporary)
            ::unlink(temporary->c_str());
    };
    for (std::uint64_t n = 1;; ++n) {
        const auto candidate = folder / (n == 1 ? name : stem + " " + std::to_string(n) + ext);
        // Repeats for the same candidate after a lost race; only differing content moves on to the
        // next number.
        for (;;) {
            if (path_exists(candidate)) {
                // A taken name that cannot be read ends the save, since its content can be judged
                // neither equal nor different.
                auto same = holds(candidate, bytes);
                if (!same) {
                    discard();
                    return base::fail(same.error());
                }
                if (*same) {
                    discard();
                    return candidate;
                }
                break;  // other content: the next candidate
            }
            if (!temporary) {
                VESK_TRY_ASSIGN(temporary, write_temporary(folder, bytes));
            }
            // After a successful move the temporary name is gone, so there is nothing to discard.
            if (base::move_no_replace(*temporary, candidate))
                return candidate;
            // The name is still free, so the move failed for another reason and trying again could
            // loop forever.
            if (!path_exists(candidate)) {
                discard();
                return base::fail(system_error_text(errno ? errno : EIO));
            }
            // Another save took the name meanwhile: look at what it wrote.
        }
    }
}

}  // namespace vesk::commands
