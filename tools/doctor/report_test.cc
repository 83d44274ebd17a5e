// The texts that the report's sections share.
#include "tools/doctor/report.h"

#include <gtest/gtest.h>

namespace vorn::doctor {
namespace {

TEST(MaskPasswordTest, HidesOnlyPasswords) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://an:secret@host:8200", "http://an:***@host:8200"},
      {"https://an:p%40ss:w@host/dash", "https://an:***@host/dash"},
      {"http://an@host:8200", "http://an@host:8200"},
      {"http://host:8200", "http://host:8200"},
      {"http://host:8200/a@b:c", "http://host:8200/a@b:c"},
      {"http://an:s@x@host", "http://an:***@host"},
      {"http://:pw@host", "http://:***@host"},
      {R"({"server": "http://an:secret@10.0.0.5:8200", "x": "https://b:c@d"})",
       R"({"server": "http://an:***@10.0.0.5:8200", "x": "https://b:***@d"})"},
      {R"({"server":"http:\/\/an:S3cret@10.0.0.5:8200"})",
       R"({"server":"http:\/\/an:***@10.0.0.5:8200"})"},
      {R"(http:\/\/host\/a@b:c)", R"(http:\/\/host\/a@b:c)"},
      {"no url here: a:b@c", "no url here: a:b@c"},
      {"http://", "http://"},
      {"", ""},
  };
  for (const auto& [text, masked] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(maskPassword(text), masked);
  }
}

TEST(SecondsTextTest, WholeSecondsOrTenths) {
  using std::chrono::milliseconds;
  const std::pair<milliseconds, const char*> cases[] = {
      {milliseconds(5000), "5 giây"}, {milliseconds(300), "0,3 giây"},
      {milliseconds(1500), "1,5 giây"}, {milliseconds(12345), "12 giây"},
      {milliseconds(999), "1 giây"},
  };
  for (const auto& [duration, text] : cases) {
    SCOPED_TRACE(duration.count());
    EXPECT_EQ(secondsText(duration), text);
  }
}

TEST(QuotedTest, ShowsBytesPrintablyAndCutsLongOnes) {
  EXPECT_EQ(quoted("a\"b\\c\n\xff", 80), R"("a\"b\\c\x0a\xff")");
  EXPECT_EQ(quoted("abcdef", 3), "\"abc\"… (6 byte)");
}

}  // namespace
}  // namespace vorn::doctor
