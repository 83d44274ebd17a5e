#include "viewer/address.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(NormalizeTest, Table) {
  const struct {
    std::string input;
    std::string want;
  } cases[] = {
      {"  192.168.1.10 ", "http://192.168.1.10:8200"},
      {"\u00a0192.168.1.10\u3000", "http://192.168.1.10:8200"},
      {"\t\r\n\v\f\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f10.0.0.1", "http://10.0.0.1:8200"},
      {"10.0.0.5 :8200", "http://10.0.0.5 :8200"},
      {"192.168.1.10:8200/", "http://192.168.1.10:8200"},
      {"10.0.0.5:80", "http://10.0.0.5:80"},
      {"http://host:81//", "http://host:81"},
      {"http://host/", "http://host:8200"},
      {"https://host", "https://host"},
      {"https://host:443/", "https://host:443"},
      {"HTTP://x", "http://HTTP://x"},
      {"[fe80::1]:8200", "http://[fe80::1]:8200"},
      {"[fe80::1]", "http://[fe80::1]"},
      {"host/dash", "http://host/dash:8200"},
      {"host:8200/dash/", "http://host:8200/dash"},
      {"192.168.1.10:", "http://192.168.1.10:"},
      {"http://", "http:"},
      {"https://", "https:"},
      {"/", "http:"},
      {"", ""},
      {" \t\u3000 ", ""},
      {"an@host", "http://an@host:8200"},
      {"an:secret@host", "http://an:secret@host"},
      // Not white space: the zero-width space, and a byte that is no UTF-8,
      // which stops the trimming on its side.
      {"\u200bhost", "http://\u200bhost:8200"},
      {"\xa0host ", "http://\xa0host:8200"},
      {" host\xc2", "http://host\xc2:8200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: \"" + c.input + "\"");
    EXPECT_EQ(normalize(c.input), c.want);
  }
}

}  // namespace
}  // namespace vorn
