// The settings file's record through the JSON decoding layer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/json_record_check.h"

namespace {

struct SettingsRecord {
  std::string server;
  std::string created;

  std::array<vorn::JsonField, 2> fields() {
    return {{{"server", &server}, {"created", &created}}};
  }
  bool operator==(const SettingsRecord&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorn::fuzz::checkJsonRecord<SettingsRecord>(data, size);
  return 0;
}
