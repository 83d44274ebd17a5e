#include "viewer/address.h"

#include <algorithm>

#include "viewer/text.h"

namespace vorn {

std::string normalize(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {};

  std::string address;
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) address = "http://";
  address += trimmed;

  // Slashes go before the port test: "http://host/" still gets its port, and
  // a bare "http://" loses its own slashes.
  address.erase(address.find_last_not_of('/') + 1);

  // One colon is the scheme's own, so the address names no port. The port is
  // appended at the very end, whatever stands before it.
  if (address.starts_with("http://") && std::ranges::count(address, ':') == 1) {
    address += ":8200";
  }
  return address;
}

}  // namespace vorn
