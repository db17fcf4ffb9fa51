/*
 * Checks what parsing builds and what it refuses: the kinds of number, text after the value,
 * repeated keys and nesting depth. The last test covers a second parser that moves integer arrays
 * out of one named member into separate lists and leaves the rest of the value as it was. Messages
 * are compared where a row or test gives one; other failures only have to happen.
 */
#include "base/json/value.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/integer_lists.hpp"

namespace vesk::json {
namespace {

TEST(ParseText, AcceptsOneValueWithSurroundingWhiteSpace) {
    auto v = parse_text(" \t\r\n{\"a\":[1,-2,2.5,\"x\",null,true]} \n");
    ASSERT_TRUE(v) << v.error().message;
    // nlohmann's is_number_integer also holds for unsigned values, so the 1 is checked with the
    // narrower test; -2 can only be stored signed.
    EXPECT_TRUE((*v)["a"][0].is_number_unsigned());
    EXPECT_TRUE((*v)["a"][1].is_number_integer());
    EXPECT_TRUE((*v)["a"][2].is_number_float());
}

TEST(ParseText, Failures) {
    // Repeats are caught in nested objects too, not just at the top. 1e400 is well-formed JSON but
    // exceeds the range of a double, and a lone 0xFF byte is not UTF-8.
    const struct {
        const char* text;
        DuplicateKeys duplicates;
        const char* message;  // nullptr: any failure
    } cases[] = {
        {"{\"a\":1,\"a\":2}", DuplicateKeys::kFail, "duplicate field `a`"},
        {"{\"o\":{\"b\":1,\"b\":1}}", DuplicateKeys::kFail, "duplicate field `b`"},
        {"{\"a\":1},", DuplicateKeys::kLastWins, nullptr},
        {"true x", DuplicateKeys::kLastWins, nullptr},
        {"", DuplicateKeys::kLastWins, nullptr},
        {"[1e400]", DuplicateKeys::kLastWins, nullptr},
        {"\"\xff\"", DuplicateKeys::kLastWins, nullptr},
    };
    for (const auto& c : cases) {
        auto v = parse_text(c.text, c.duplicates);
        ASSERT_FALSE(v) << c.text;
        if (c.message != nullptr) {
            EXPECT_EQ(v.error().message, c.message);
        }
    }
}

TEST(ParseText, LaterDuplicateWinsWhenAllowed) {
    auto v = parse_text("{\"a\":1,\"a\":2}");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"], 2);
}

TEST(ParseText, DepthLimit) {
    // Gives depth opening brackets and as many closing ones: nested(2) is [[]].
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The limit itself is allowed: the 128th bracket opens with 127 on the stack, and the 129th
    // finds it full and is refused.
    EXPECT_TRUE(parse_text(nested(kMaxDepth)));
    auto deep = parse_text(nested(kMaxDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    // Refused at the same 129th bracket, so the remaining depth costs nothing.
    EXPECT_FALSE(parse_text(nested(100000)));
}

// Integer arrays directly under the holder's keys come out as numbers and leave the
// value; every other value, and an array that holds anything but integers within i64,
// is as parse_text builds it.
TEST(ParseText, LiftsTheHoldersIntegerLists) {
    struct Case {
        const char* text;
        const char* value;  // what is left, as text
        IntegerLists lists;
    };
    // A list is lifted whole or not at all: in [1,9223372036854775808] the second number is one
    // above the i64 maximum, so the 1 stays behind with it. An empty array counts as an integer
    // list and is lifted. When "a" is first [1] and then "x", the list already lifted is dropped
    // again, so a key ends up in one place only.
    const Case cases[] = {
        {R"({"cmd":"x","args":{"ids":[3,-1,0],"on":true}})",
         R"({"cmd":"x","args":{"on":true}})",
         {{"ids", {3, -1, 0}}}},
        {R"({"args":{"a":[],"b":[9223372036854775807,-9223372036854775808]}})",
         R"({"args":{}})",
         {{"a", {}}, {"b", {INT64_MAX, INT64_MIN}}}},
        {R"({"args":{"a":[1,"x"],"b":[1,2.5],"c":[1,[2]],"d":[1,{}],"e":[1,null,true]}})",
         R"({"args":{"a":[1,"x"],"b":[1,2.5],"c":[1,[2]],"d":[1,{}],"e":[1,null,true]}})",
         {}},
        {R"({"args":{"a":[1,9223372036854775808]}})",
         R"({"args":{"a":[1,9223372036854775808]}})",
         {}},
        // Deeper arrays, arrays of other members and a holder that is no object stay.
        {R"({"args":{"r":{"ids":[1]}},"other":{"ids":[2]}})",
         R"({"args":{"r":{"ids":[1]}},"other":{"ids":[2]}})",
         {}},
        {R"({"args":[[1,2]]})", R"({"args":[[1,2]]})", {}},
        {R"([{"args":{"ids":[1]}}])", R"([{"args":{"ids":[1]}}])", {}},
        // A repeated key or holder: the last wins, wherever it went.
        {R"({"args":{"a":[1],"a":[2,3]}})", R"({"args":{}})", {{"a", {2, 3}}}},
        {R"({"args":{"a":[1],"a":"x"}})", R"({"args":{"a":"x"}})", {}},
        {R"({"args":{"a":"x","a":[4]}})", R"({"args":{}})", {{"a", {4}}}},
        {R"({"args":{"a":[1]},"args":{"b":[2]}})", R"({"args":{}})", {{"b", {2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with a leftover entry, so the comparison below fails if the call adds to the
        // lists instead of replacing them.
        IntegerLists lists{{"stale", {1}}};
        auto v = parse_text_lifting_integer_lists(c.text, "args", lists);
        ASSERT_TRUE(v) << v.error().message;
        // Compares parsed values, not texts, so spacing and key order play no part.
        EXPECT_EQ(*v, Value::parse(c.value));
        EXPECT_EQ(lists, c.lists);
    }
    IntegerLists lists;
    // The text breaks off inside the list, after integers have been read; none of them may reach
    // the caller when the parse fails.
    EXPECT_FALSE(parse_text_lifting_integer_lists(R"({"args":{"a":[1,2)", "args", lists));
    EXPECT_TRUE(lists.empty());
}

}  // namespace
}  // namespace vesk::json
