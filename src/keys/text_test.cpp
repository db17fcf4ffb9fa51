/*
 * Checks the text helpers on malformed UTF-8 and on letters and spaces outside ASCII.
 */
#include "keys/text.hpp"

#include <gtest/gtest.h>

namespace vesk::keys {
namespace {

TEST(TextTest, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(valid_utf8("ok"), "ok");
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(valid_utf8("a\xff"
                         "b"),
              "a\uFFFD"
              "b");
    EXPECT_EQ(valid_utf8("\xe2\x99"), "\uFFFD");                  // truncated sequence
    EXPECT_EQ(valid_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    EXPECT_EQ(valid_utf8("Caf\xc3\xa9"), "Caf\u00e9");
}

TEST(TextTest, LowerAndTrimAreUnicode) {
    EXPECT_EQ(lower_text("ÉTÉ Kick"), "été kick");
    EXPECT_EQ(lower_text("ΣΟΦΙΑ"), "σοφια");
    EXPECT_EQ(lower_text("ＢＰＭ"), "ｂｐｍ");
    EXPECT_EQ(trim_text("\u00a0\u2003 Am \n"), "Am");
    EXPECT_EQ(trim_text("   "), "");
}

}  // namespace
}  // namespace vesk::keys
