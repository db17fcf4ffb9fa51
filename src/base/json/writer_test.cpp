/*
 * Compares the JSON writer's whole output with literal text, first for one object that mixes value
 * kinds and nesting, then for a table of strings that need escaping or hold malformed UTF-8.
 * Because whole texts are compared, a change in field order, comma placement or number format
 * fails a test.
 */
#include "base/json/writer.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace vesk::json {
namespace {

TEST(Writer, FieldsInGivenOrderWithNullsAndNonFinite) {
    Writer w;
    w.begin_object();
    w.field_int("z", std::int64_t{-3});
    w.field_f64("a", 2.0);
    w.field_f64("nan", std::nan(""));
    w.field_f64("inf", std::numeric_limits<double>::infinity());
    // As a double, 0.1f is about 0.10000000149, so the expected 0.1 needs digits chosen for float
    // precision.
    w.field_f32("f", 0.1f);
    w.field_f64("none", std::optional<double>());
    w.field_str("s", std::optional<std::string>());
    w.field_strs("list", {});
    w.key("nested");
    w.begin_array();
    w.begin_object();
    w.end_object();
    w.boolean(true);
    w.unsigned_integer(18446744073709551615u);
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.text(),
              "{\"z\":-3,\"a\":2.0,\"nan\":null,\"inf\":null,\"f\":0.1,\"none\":null,\"s\":null,"
              "\"list\":[],\"nested\":[{},true,18446744073709551615]}");
}

TEST(Writer, StringEscapesAndInvalidUtf8) {
    const struct {
        // A std::string, because one case holds a zero byte that a C string would end at.
        std::string text;
        const char* json;
    } cases[] = {
        {"a\"b\\c/", "\"a\\\"b\\\\c/\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"\x7f", "\"\x7f\""},  // DEL is no control character in JSON
        {"caf\xc3\xa9 \xe2\x99\xaf \xf0\x9f\x8e\xb5",
         "\"caf\xc3\xa9 \xe2\x99\xaf \xf0\x9f\x8e\xb5\""},
        {"a\xff"
         "b",
         "\"a\xef\xbf\xbd"
         "b\""},
        {"\xc3", "\"\xef\xbf\xbd\""},                                  // cut short
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                  // overlong
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
        {"\xe2\x99"
         "x",
         "\"\xef\xbf\xbd"
         "x\""},  // maximal subpart is one U+FFFD
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        Writer w;
        w.string(c.text);
        EXPECT_EQ(w.text(), c.json);
    }
    // The same replacement without quoting: the slashes stay and the lone 0xff becomes one U+FFFD
    // (ef bf bd).
    EXPECT_EQ(to_valid_utf8("/x/\xff.wav"), "/x/\xef\xbf\xbd.wav");
}

}  // namespace
}  // namespace vesk::json
