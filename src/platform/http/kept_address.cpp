#include "platform/http/kept_address.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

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
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return base::fail(std::string(std::strerror(errno)));
    ::fchmod(fd, 0600);  // an existing file keeps no wider mode
    std::string text(line);
    text += '\n';
    const ssize_t n = ::write(fd, text.data(), text.size());
    const bool closed = ::close(fd) == 0;
    if (n != static_cast<ssize_t>(text.size()) || !closed)
        return base::fail("the file was not written whole");
    return {};
}

}  // namespace vesk::platform::http
