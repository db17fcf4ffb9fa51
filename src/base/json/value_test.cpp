#include "base/json/value.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vesk::json {
namespace {

TEST(ParseText, AcceptsOneValueWithSurroundingWhiteSpace) {
    auto v = parse_text(" \t\r\n{\"a\":[1,-2,2.5,\"x\",null,true]} \n");
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_TRUE((*v)["a"][0].is_number_unsigned());
    EXPECT_TRUE((*v)["a"][1].is_number_integer());
    EXPECT_TRUE((*v)["a"][2].is_number_float());
}

TEST(ParseText, Failures) {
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
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(parse_text(nested(kMaxDepth)));
    auto deep = parse_text(nested(kMaxDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "recursion limit exceeded");
    EXPECT_FALSE(parse_text(nested(100000)));
}

}  // namespace
}  // namespace vesk::json
