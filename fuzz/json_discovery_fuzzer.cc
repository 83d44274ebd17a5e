// The discovery reply's record through the JSON decoding layer.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz/json_record_check.h"

namespace {

struct DiscoveryRecord {
  bool vorn = false;
  std::int64_t port = 0;

  // The pointers lead into this object, so decoding fills the record in place, and the array is of
  // use only while the record lives and stays put.
  std::array<vorn::JsonField, 2> fields() { return {{{"vorn", &vorn}, {"port", &port}}}; }
  bool operator==(const DiscoveryRecord&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::checkJsonRecord<DiscoveryRecord>(vorn::fuzz::splitInput(data, size));
  return 0;
}
