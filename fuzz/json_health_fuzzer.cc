// The health reply's record through the JSON decoding layer.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz/json_record_check.h"

namespace {

struct HealthRecord {
  bool ok = false;

  std::array<vorn::JsonField, 1> fields() { return {{{"ok", &ok}}}; }
  bool operator==(const HealthRecord&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::checkJsonRecord<HealthRecord>(vorn::fuzz::splitInput(data, size));
  return 0;
}
