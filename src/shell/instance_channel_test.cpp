#include "shell/instance_channel.hpp"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support/temp_dir.hpp"

namespace vesk::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InstanceChannel, ASecondStartReachesTheRunningOne) {
    test::TempDir dir;
    // A folder deeper than a socket address can name is reached all the same.
    const fs::path deep = dir / std::string(60, 'd') / std::string(60, 'e');
    for (const fs::path& folder : {dir.path(), deep}) {
        SCOPED_TRACE(folder.string());
        fs::create_directories(folder);
        EXPECT_FALSE(ask_to_present(folder, 2s)) << "nothing runs yet";

        auto channel = InstanceChannel::open(folder);
        ASSERT_TRUE(channel) << channel.error().message;
        struct stat st {};
        ASSERT_EQ(::stat((folder / std::string(kChannelFileName)).c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // Asked before the program answers: the request waits for it.
        std::atomic<int> presented{0};
        bool early = false;
        std::thread asker([&] { early = ask_to_present(folder, 20s); });
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE((*channel)->serve([&] { ++presented; }));
        asker.join();
        EXPECT_TRUE(early);
        EXPECT_TRUE(ask_to_present(folder, 20s));
        EXPECT_EQ(presented.load(), 2);

        // The socket file goes with the channel.
        channel->reset();
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / std::string(kChannelFileName))));
    }
}

TEST(InstanceChannel, ASocketLeftByAKilledRunIsReplaced) {
    test::TempDir dir;
    {
        // What a run killed outright leaves: the file, with no one listening.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir.path() / kChannelFileName).string();
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    EXPECT_FALSE(ask_to_present(dir.path(), 2s));
    auto channel = InstanceChannel::open(dir.path());
    ASSERT_TRUE(channel) << channel.error().message;
    std::atomic<int> presented{0};
    ASSERT_TRUE((*channel)->serve([&] { ++presented; }));
    EXPECT_TRUE(ask_to_present(dir.path(), 20s));
    EXPECT_EQ(presented.load(), 1);
}

TEST(InstanceChannel, AnotherUserIsNotHeard) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to start a process as another user";
    test::TempDir dir;
    // Open to everyone on the way, so that only the channel itself can refuse.
    fs::permissions(dir.path(), fs::perms::all);
    auto channel = InstanceChannel::open(dir.path());
    ASSERT_TRUE(channel) << channel.error().message;
    std::atomic<int> presented{0};
    ASSERT_TRUE((*channel)->serve([&] { ++presented; }));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        ::_exit(ask_to_present(dir.path(), 5s) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user was answered";
    EXPECT_TRUE(ask_to_present(dir.path(), 20s));
    EXPECT_EQ(presented.load(), 1);
}

}  // namespace
}  // namespace vesk::shell
