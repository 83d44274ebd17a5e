// The texts that the report's sections share.
#include "tools/doctor/report.h"

#include <string>

#include <gtest/gtest.h>

#include "viewer/settings.h"

namespace vorn::doctor {
namespace {

// A value is read by the probe's own URL parser: whatever it would send as
// a password is hidden, with or without a scheme; the rest stays as written.
TEST(MaskedValueTest, HidesWhatTheProbeReadsAsThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://an:secret@host:8200", "http://an:***@host:8200"},
      {"http://an:pa'ss@10.0.0.5:8200", "http://an:***@10.0.0.5:8200"},
      {"http://an:my secret@10.0.0.5:8200", "http://an:***@10.0.0.5:8200"},
      {"an:pw@10.0.0.5", "an:***@10.0.0.5"},
      {"alice:pw@proxy:3128", "alice:***@proxy:3128"},
      {"https://an:p%40ss%20w:x@host/dash", "https://an:***@host/dash"},
      {"http://an:p\"w\\x@host", "http://an:***@host"},
      {"HTTP://an:pw@host", "HTTP://an:***@host"},
      {"socks5h://u:p@proxy:1080", "socks5h://u:***@proxy:1080"},
      {"http://:pw@host", "http://:***@host"},
      {"http://an@host:8200", "http://an@host:8200"},
      {"http://host:8200", "http://host:8200"},
      {"http://host:8200/a@b:c", "http://host:8200/a@b:c"},
      {"10.0.0.0/8,localhost", "10.0.0.0/8,localhost"},
      {"2025-01-31T09:15:00+07:00", "2025-01-31T09:15:00+07:00"},
      // Not read by the parser: masked as bytes.
      {"http://an:s@x@host", "http:***@host"},
      {"http://an:pw@host name", "http:***@host name"},
      {"", ""},
  };
  for (const auto& [value, masked] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(maskedValue(value), masked);
  }
}

// Bytes that no parser reads lose every run between a ":" and the next "@",
// in the raw and in JSON's escaped spellings.
TEST(MaskedBytesTest, HidesEveryRunFromAColonToTheNextAt) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"server": "http://an:pw@10.0.0.5:8200")", R"({"server":***@10.0.0.5:8200")"},
      {R"({"server":"http:\/\/an:S3cret@10.0.0.5)", R"({"server":***@10.0.0.5)"},
      {R"({"server":"http\u003a\/\/an\u003AS3cret\u004010.0.0.5)",
       R"({"server":***\u004010.0.0.5)"},
      {"an:pa'ss word@h, b:c@d", "an:***@h, b:***@d"},
      {"a:s@x@host:1", "a:***@host:1"},
      {"no password: here", "no password: here"},
      {"", ""},
  };
  for (const auto& [bytes, masked] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(maskedBytes(bytes), masked);
  }
}

// A damaged settings file may be as large as the reader allows; masking it
// stays linear however many "@" follow a ":" (a search for the next ":" after
// each "@" took hours here).
TEST(MaskedBytesTest, ManySignsAfterAColonStayLinear) {
  const std::string signs(kMaxSettingsBytes, '@');
  EXPECT_EQ(maskedBytes("a:" + signs + "x"), "a:***@x");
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

// Whoever wrote a text, the terminal gets no byte that it acts on: control
// characters and bytes outside valid UTF-8 are spelled out; Vietnamese and
// every other character stays; printable text stays as it is.
TEST(PrintableTest, SpellsOutWhatATerminalWouldActOn) {
  const struct {
    std::string text;
    std::string lines;     // kept line feeds
    std::string one_line;  // line feeds spelled out
  } cases[] = {
      {"Tệp cài đặt: ĐANG DÙNG\n", "Tệp cài đặt: ĐANG DÙNG\n", "Tệp cài đặt: ĐANG DÙNG\\x0a"},
      {"\x1b]0;pwned\x07\x1b[2J", "\\x1b]0;pwned\\x07\\x1b[2J", "\\x1b]0;pwned\\x07\\x1b[2J"},
      {"a\tb\x7f", "a\tb\\x7f", "a\tb\\x7f"},
      {"\xc2\x9b" "31m", "\\xc2\\x9b" "31m", "\\xc2\\x9b" "31m"},  // C1: CSI
      {"\xff\xc3(\xe0\x80\x80\xed\xa0\x80\xf4\x90\x80\x80",
       "\\xff\\xc3(\\xe0\\x80\\x80\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80",
       "\\xff\\xc3(\\xe0\\x80\\x80\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
      {"\xc2\xa0\xf0\x9f\x98\x80\\x41", "\xc2\xa0\xf0\x9f\x98\x80\\x41",
       "\xc2\xa0\xf0\x9f\x98\x80\\x41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(printable(c.text, true), c.lines);
    EXPECT_EQ(printable(c.text, false), c.one_line);
    EXPECT_EQ(printable(c.lines, true), c.lines);
  }
}

}  // namespace
}  // namespace vorn::doctor
