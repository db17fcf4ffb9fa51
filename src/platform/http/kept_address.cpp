#include "platform/http/kept_address.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::platform::http {

std::optional<KeptAddress> parse_address(std::string_view line) {
    constexpr std::string_view kStart = "http://127.0.0.1:";
    if (!line.starts_with(kStart))
        return std::nullopt;
    line.remove_prefix(kStart.size());
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), port);
    if (ec != std::errc() || end == line.data() || port == 0 || port > 65535)
        return std::nullopt;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    if (!line.starts_with("/#t="))
        return std::nullopt;
    line.remove_prefix(4);
    if (line.size() != 64 || line.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return std::nullopt;
    return KeptAddress{static_cast<std::uint16_t>(port), std::string(line)};
}

std::optional<KeptAddress> read_kept_address(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    char text[256];
    ssize_t n = -1;
    // A token others could read is no secret any more: such a file is not used.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0
        && st.st_uid == ::geteuid())
        n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    std::string_view line(text, static_cast<std::size_t>(n));
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    return parse_address(line);
}

base::Result<void> write_private_line(const std::filesystem::path& file, std::string_view line) {
    // A new file beside the target, moved over it once whole: a file that was there
    // (another user's, one others may read, or a link to a file of theirs) is replaced,
    // never written into, and a reader never sees half a line.
    const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
    std::random_device random;
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x.new", static_cast<unsigned>(random()));
        temp = dir / ("." + file.filename().string() + suffix);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return base::fail(std::string(std::strerror(errno)));
    std::string text(line);
    text += '\n';
    // The creation mode is narrowed by the umask only; this makes it exactly 0600.
    bool whole = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; whole && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        whole = n > 0;
        done += whole ? static_cast<std::size_t>(n) : 0;
    }
    whole = ::fsync(fd) == 0 && whole;
    whole = ::close(fd) == 0 && whole;
    if (!whole || ::rename(temp.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return base::fail(whole ? std::string(std::strerror(error))
                                : std::string("the file was not written whole"));
    }
    return {};
}

}  // namespace vesk::platform::http
