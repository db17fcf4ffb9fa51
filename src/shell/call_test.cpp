#include "shell/call.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::shell {
namespace {

// Both hosts read the page's calls with this: what reaches the router, and what is
// refused for want of a name.
TEST(CallMessage, NameAndArguments) {
    struct Case {
        const char* text;
        const char* command;
        const char* args;  // the argument object as text; nullptr: none
    };
    const Case cases[] = {
        {R"({"cmd":"ping","args":{"a":1}})", "ping", R"({"a":1})"},
        {R"({"cmd":"ping"})", "ping", "{}"},
        {R"({"cmd":"ping","args":null})", "ping", "{}"},
        {R"({"cmd":"ping","args":[1]})", "ping", "[1]"},  // the command's reader refuses it
        {R"({"cmd":7,"args":{}})", "", "{}"},
        {R"({"args":{}})", "", "{}"},
        {R"(["ping"])", "", nullptr},
        {"not json", "", nullptr},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Call call = read_call_message(c.text);
        EXPECT_EQ(call.command, c.command);
        if (c.args) {
            ASSERT_TRUE(call.args);
            EXPECT_EQ(*call.args, json::Value::parse(c.args));
        } else {
            EXPECT_FALSE(call.args);
        }
        EXPECT_EQ(call.window, "main");
    }
}

}  // namespace
}  // namespace vesk::shell
