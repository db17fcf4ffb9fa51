#include "shell/options.hpp"

#include <gtest/gtest.h>

namespace vesk::shell {
namespace {

base::Result<ProgramOptions> parse(std::vector<std::string> args) {
    return parse_options(args);
}

TEST(ProgramOptions, FilesFromALauncherAndTheHostOptions) {
    auto o = parse({"--port", "8080", "/music/Kicks", "kick.wav", "--", "--odd name.wav"});
    ASSERT_TRUE(o) << o.error().message;
    EXPECT_EQ(o->port, 8080);
    EXPECT_FALSE(o->new_token);
    EXPECT_EQ(o->files, (std::vector<std::string>{"/music/Kicks", "kick.wav", "--odd name.wav"}));
    EXPECT_FALSE(o->version);

    auto v = parse({"--version"});
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->version);
    EXPECT_TRUE(v->files.empty());

    // No --port keeps the last start's port; 0 asks for a free one.
    auto serve = parse({"--serve", "--new-token"});
    ASSERT_TRUE(serve);
    EXPECT_FALSE(serve->port.has_value());
    EXPECT_TRUE(serve->new_token);
    EXPECT_EQ(parse({"--port=0"})->port, 0);
}

TEST(ProgramOptions, BadArgumentsAreRefusedWithASentence) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--verbose"}, "unknown option --verbose"},
        {{"--port", "70000"}, "--port takes a number from 0 to 65535"},
        {{"--token-file"}, "--token-file needs a value"},
        {{"--serve", "/music"}, "files are opened in the window; --serve takes none"},
    };
    for (const Case& c : cases) {
        auto o = parse(c.args);
        ASSERT_FALSE(o) << c.args.front();
        EXPECT_EQ(o.error().message, c.error);
    }
}

}  // namespace
}  // namespace vesk::shell
