#include "viewer/text.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(TrimTest, UnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim("  a b  "), "a b");
  EXPECT_EQ(trim("\u2003\u3000x\u00a0"), "x");
  EXPECT_EQ(trim("\u200b x"), "\u200b x");  // U+200B is not White_Space
  EXPECT_EQ(trim(" \n\t "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(TrimTest, InvalidUtf8StopsTrimmingOnItsSide) {
  // A lone continuation byte, a truncated sequence, an overlong space and an
  // encoded surrogate are no white space.
  EXPECT_EQ(trim(" \x80 "), "\x80");
  EXPECT_EQ(trim("\xe3\x80 x "), "\xe3\x80 x");
  EXPECT_EQ(trim("\xc0\xa0x"), "\xc0\xa0x");
  EXPECT_EQ(trim("x \xed\xa0\x80"), "x \xed\xa0\x80");
  // A valid multibyte space just before an invalid byte at the end is kept.
  EXPECT_EQ(trim("x\u3000\xff"), "x\u3000\xff");
}

TEST(Utf8Test, DecodesForwardAndBackward) {
  const std::string text = "a\u00e9\u20ac\U0001f600";
  std::size_t pos = 0;
  std::vector<char32_t> forward;
  while (pos < text.size()) {
    const Utf8Char c = decodeUtf8(text, pos);
    ASSERT_TRUE(c.valid);
    forward.push_back(c.code);
    pos += c.size;
  }
  EXPECT_EQ(forward, (std::vector<char32_t>{U'a', 0xe9, 0x20ac, 0x1f600}));
  std::vector<char32_t> backward;
  for (std::size_t end = text.size(); end > 0;) {
    const Utf8Char c = decodeUtf8Before(text, end);
    ASSERT_TRUE(c.valid);
    backward.insert(backward.begin(), c.code);
    end -= c.size;
  }
  EXPECT_EQ(backward, forward);
}

}  // namespace
}  // namespace vorn
