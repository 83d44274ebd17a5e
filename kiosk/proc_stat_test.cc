/*
 * Runs parseProcStat over a table of well-formed and broken texts and compares the outcome with
 * each row.
 */
#include "kiosk/proc_stat.h"

#include <gtest/gtest.h>

namespace vorn::kiosk {
namespace {

TEST(ProcStatTest, CountsTheFieldsFromTheCommandsLastParenthesis) {
  // The second row needs the last ")": counted from the first, "b" would be the state and "(c))"
  // the parent, and the text would be refused.
  const struct {
    const char* text;
    bool parsed;
    char state;
    long parent;
    long group;
  } cases[] = {
      {"4242 (chromium) S 4241 4242 4242 0 -1 4194560 1 0 0", true, 'S', 4241, 4242},
      {"7 (a) b (c)) Z 1 7 7", true, 'Z', 1, 7},
      {"9 (x y) R 0 0\n", true, 'R', 0, 0},
      {"9 (x) S 1", false, '?', 0, 0},
      {"9 (x) SS 1 2", false, '?', 0, 0},
      {"9 (x) S one 2", false, '?', 0, 0},
      {"9 x S 1 2", false, '?', 0, 0},
      {"", false, '?', 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<ProcStat> stat = parseProcStat(c.text);
    ASSERT_EQ(stat.has_value(), c.parsed);
    // A refused text has no fields to compare.
    if (!stat) continue;
    EXPECT_EQ(stat->state, c.state);
    EXPECT_EQ(stat->parent, c.parent);
    EXPECT_EQ(stat->group, c.group);
  }
}

}  // namespace
}  // namespace vorn::kiosk
