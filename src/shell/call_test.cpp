#include "shell/call.hpp"

#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/frame_texts.hpp"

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

// A call whose values would cost more than one call may hold is refused once its
// reading has charged that much, before the rest is built: it keeps its name, for the
// answer, and the sentence.
TEST(CallMessage, ACallPastItsBudgetKeepsOnlyItsNameAndTheRefusal) {
    std::string text = R"({"cmd": "set_user_tags", "args": {"id": 4, "tags": [)";
    const std::size_t items = kCallValuesMost / 64;  // 80 bytes or more each as values
    text.reserve(text.size() + 4 * items + 4);
    for (std::size_t i = 0; i < items; ++i)
        text += i == 0 ? R"("a")" : R"(,"a")";
    text += "]}}";
    const Call call = read_call_message(text);
    EXPECT_EQ(call.command, "set_user_tags");
    EXPECT_FALSE(call.args);
    EXPECT_FALSE(call.integer_lists);
    ASSERT_TRUE(call.refusal);
    EXPECT_EQ(*call.refusal, kCallTooLarge);
}

}  // namespace
}  // namespace vesk::shell
