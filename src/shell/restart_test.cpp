#include "shell/restart.hpp"

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vesk::shell {
namespace {

// The state a restart leaves: read once, from the inherited memory file it names.
TEST(Restart, ResumeStateIsTakenOnceFromTheInheritedFile) {
    struct Case {
        const char* text;  // the file's content; null: the variable names no file
        bool taken;
    };
    const Case cases[] = {
        {"43969 0123456789abcdef\n", true},
        {"0 abc\n", false},
        {"70000 abc\n", false},
        {"43969\n", false},
        {"x abc\n", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        int fd = -1;
        if (c.text) {
            fd = ::memfd_create("resume-test", 0);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, c.text, std::char_traits<char>::length(c.text)),
                      static_cast<ssize_t>(std::char_traits<char>::length(c.text)));
            ::setenv("VESK_RESUME_FD", std::to_string(fd).c_str(), 1);
        } else {
            ::setenv("VESK_RESUME_FD", "not a number", 1);
        }
        auto state = take_resume_state();
        EXPECT_EQ(state.has_value(), c.taken) << (c.text ? c.text : "(none)");
        if (state) {
            EXPECT_EQ(state->port, 43969);
            EXPECT_EQ(state->token, "0123456789abcdef");
        }
        // The variable is gone and the file closed, whatever it held.
        EXPECT_EQ(std::getenv("VESK_RESUME_FD"), nullptr);
        if (fd >= 0) {
            EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
        }
        EXPECT_FALSE(take_resume_state());
    }
}

}  // namespace
}  // namespace vesk::shell
