/*
 * Carries the port and token across an exec as one line of text in a memory file. restart_program
 * writes the file and puts its descriptor number in an environment variable; take_resume_state in
 * the next start reads the variable, then the file. Both sides must agree on the variable's name
 * and on the line's form: port, one space, token, newline.
 */
#include "shell/restart.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace vesk::shell {
namespace {

constexpr const char* kResumeVariable = "VESK_RESUME_FD";

}  // namespace

std::optional<ResumeState> take_resume_state() {
    const char* text = std::getenv(kResumeVariable);
    if (!text)
        return std::nullopt;
    int fd = -1;
    const std::string_view digits(text);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    ::unsetenv(kResumeVariable);
    // Text such as "12x" is refused because from_chars stops before its end. Descriptors 0 to 2
    // are the standard streams, so they are refused before the close below could shut one.
    if (ec != std::errc() || end != digits.data() + digits.size() || fd < 3)
        return std::nullopt;
    char buffer[256];
    // Reads from offset 0 because the descriptor still has the offset the writer left at the end
    // of the text; a plain read would return nothing.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    const std::string_view line(buffer, static_cast<std::size_t>(n));
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    // Wider than the 16-bit port, so 70000 parses and is then refused by the range check instead
    // of wrapping to 4464.
    unsigned port = 0;
    auto [pend, pec] = std::from_chars(line.data(), line.data() + space, port);
    if (pec != std::errc() || pend != line.data() + space || port == 0 || port > 65535)
        return std::nullopt;
    ResumeState state;
    state.port = static_cast<std::uint16_t>(port);
    state.token = std::string(line.substr(space + 1));
    while (!state.token.empty() && (state.token.back() == '\n' || state.token.back() == ' '))
        state.token.pop_back();
    return state;
}

base::Result<void> restart_program(char** argv, const std::optional<ResumeState>& resume) {
    if (resume) {
        const int fd = ::memfd_create("vesk-resume", 0);  // inherited by the new start
        if (fd < 0)
            return base::fail(std::string("Could not restart: ") + std::strerror(errno));
        const std::string text = std::to_string(resume->port) + " " + resume->token + "\n";
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ::close(fd);
            return base::fail("Could not restart: the state could not be kept");
        }
        ::setenv(kResumeVariable, std::to_string(fd).c_str(), 1);
    }
    ::execv("/proc/self/exe", argv);
    // Saved first, as unsetenv may change errno.
    const int error = errno;
    ::unsetenv(kResumeVariable);
    return base::fail(std::string("Could not restart: ") + std::strerror(error));
}

}  // namespace vesk::shell
