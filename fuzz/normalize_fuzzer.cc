// normalize on any text:
//  - the result is empty exactly when the trimmed text is, and otherwise
//    begins with "http://" or "https://", or is "http:" or "https:";
//  - it never ends with "/";
//  - an "http://" result always names a port (holds a second ":");
//  - normalizing a result again changes nothing, unless the result still
//    ends in white space (which removing the slashes behind it uncovered) or
//    is a bare "http:" / "https:", which read as a host without a scheme.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "viewer/address.h"
#include "viewer/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string address = vorn::normalize(text);

  VORN_FUZZ_CHECK(address.empty() == vorn::trim(text).empty());
  if (address.empty()) return 0;

  const bool bare_scheme = address == "http:" || address == "https:";
  VORN_FUZZ_CHECK(bare_scheme || address.starts_with("http://") ||
                  address.starts_with("https://"));
  VORN_FUZZ_CHECK(!address.ends_with('/'));
  if (address.starts_with("http://")) {
    VORN_FUZZ_CHECK(std::ranges::count(address, ':') >= 2);
  }
  if (!bare_scheme && vorn::trim(address) == address) {
    VORN_FUZZ_CHECK(vorn::normalize(address) == address);
  }
  return 0;
}
