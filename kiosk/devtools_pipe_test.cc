/*
 * Feeds a splitter with a small bound pieces that end inside a message, at a NUL and past the
 * bound.
 */
#include "kiosk/devtools_pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::kiosk {
namespace {

TEST(MessageSplitterTest, CutsAtNulBytesAcrossPiecesWithinItsBound) {
  MessageSplitter splitter(8);
  std::vector<std::string> got;
  const auto collect = [&](std::string_view m) { got.emplace_back(m); };
  EXPECT_TRUE(splitter.feed(std::string("ab") + '\0' + "cd", collect));
  EXPECT_TRUE(splitter.feed(std::string("ef") + '\0' + '\0', collect));
  EXPECT_EQ(got, (std::vector<std::string>{"ab", "cdef", ""}));
  EXPECT_TRUE(splitter.feed("12345678", collect));
  // The ninth byte breaks the bound of 8; the NUL after it delivers nothing, so the count stays 3.
  EXPECT_FALSE(splitter.feed("9", collect));
  EXPECT_FALSE(splitter.feed(std::string(1, '\0'), collect));
  EXPECT_EQ(got.size(), 3u);
}

}  // namespace
}  // namespace vorn::kiosk
