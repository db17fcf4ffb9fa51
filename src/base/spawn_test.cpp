/*
 * Checks that a new thread carries its name twice, cut to the OS limit and whole, and that a body
 * can be run to its end on a stack of a chosen size. The bodies run on the new thread and write
 * into locals captured by reference; the test reads those only after the join or after
 * run_on_thread has returned, so no lock is needed.
 */
#include "base/spawn.hpp"

#include <cstddef>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <pthread.h>

namespace vesk::base {
namespace {

std::string os_name_of_this_thread() {
    // Linux keeps 15 bytes of name plus the closing zero; pthread_getname_np refuses a buffer
    // shorter than these 16.
    char buffer[16] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0)
        return "?";
    return buffer;
}

TEST(SpawnNamed, CutsTheOsNameAndKeepsTheFullOne) {
    std::string os_name;
    std::string full_name;
    auto thread = spawn_named("vesk-analyze-now", [&] {
        os_name = os_name_of_this_thread();
        full_name = current_thread_name();
    });
    ASSERT_TRUE(thread.has_value()) << thread.error().message;
    thread->join();
    EXPECT_EQ(os_name, "vesk-analyze-no");
    EXPECT_EQ(full_name, "vesk-analyze-now");
}

TEST(SpawnNamed, OsNameNeverSplitsACharacter) {
    struct Case {
        std::string name;
        std::string os_name;
    };
    // A character that would cross the 15-byte limit goes as a whole. "vesk-take-" is 10 bytes, so
    // the third 2-byte character would need bytes 15 and 16, and 14 bytes remain. The last name is
    // four 4-byte characters, 16 bytes, and keeps three, 12 bytes.
    const Case cases[] = {
        {"", ""},
        {"vesk-audio", "vesk-audio"},
        {"vesk-midi-clock", "vesk-midi-clock"},  // exactly 15 bytes
        {"vesk-analyze-12", "vesk-analyze-12"},
        {"vesk-analyze-now", "vesk-analyze-no"},
        {"vesk-take-\xc3\xa9\xc3\xa9\xc3\xa9", "vesk-take-\xc3\xa9\xc3\xa9"},  // 2-byte at 15/16
        {"vesk-takes-\xe2\x82\xac\xe2\x82\xac", "vesk-takes-\xe2\x82\xac"},    // 3-byte at 14..16
        {"\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5",
         "\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os_thread_name(c.name), c.os_name) << c.name;
}

TEST(RunOnThread, RunsWithTheAskedStackAndJoins) {
    constexpr std::size_t kStack = 8u << 20;
    std::size_t stack = 0;
    std::string name;
    const auto result = run_on_thread("vesk-assets", kStack, [&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        name = current_thread_name();
    });
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The thread may get more than it asked for, so this is a lower bound. If the attributes can't
    // be read, `stack` stays 0 and the check fails.
    EXPECT_GE(stack, kStack);
    EXPECT_EQ(name, "vesk-assets");
}

TEST(RunOnThread, AFailedStartIsAnError) {
    bool ran = false;
    const auto result = run_on_thread("vesk-huge", std::numeric_limits<std::size_t>::max() / 2,
                                      [&] { ran = true; });
    ASSERT_FALSE(result.has_value());
    // rfind from position 0 can match only at the start, which makes this a prefix test; the
    // system's own text after it stays open.
    EXPECT_EQ(result.error().message.rfind("spawn vesk-huge: ", 0), 0u) << result.error().message;
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vesk::base
