// The settings file's record through the JSON decoding layer, and back: a
// record read from any file is written out by encodeConfig as a file that
// reads back as the same record, each byte that was not UTF-8 having become
// U+FFFD.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/json_record_check.h"
#include "viewer/settings.h"
#include "viewer/text.h"

namespace {

struct SettingsRecord {
  std::string server;
  std::string created;

  std::array<vorn::JsonField, 2> fields() {
    return {{{"server", &server}, {"created", &created}}};
  }
  bool operator==(const SettingsRecord&) const = default;
};

std::string replaceInvalidUtf8(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const vorn::Utf8Char c = vorn::decodeUtf8(text, pos);
    out += c.valid ? text.substr(pos, c.size) : kReplacement;
    pos += c.size;
  }
  return out;
}

void checkRoundTrip(std::string_view text) {
  SettingsRecord read;
  if (!vorn::decodeJsonDocument(text, read.fields())) return;

  const std::string file = vorn::encodeConfig({read.server, read.created});
  SettingsRecord reread;
  VORN_FUZZ_CHECK(vorn::decodeJsonDocument(file, reread.fields()));
  VORN_FUZZ_CHECK(reread.server == replaceInvalidUtf8(read.server));
  VORN_FUZZ_CHECK(reread.created == replaceInvalidUtf8(read.created));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vorn::fuzz::JsonInput input = vorn::fuzz::splitInput(data, size);
  vorn::fuzz::checkJsonRecord<SettingsRecord>(input);
  checkRoundTrip(input.text);
  return 0;
}
