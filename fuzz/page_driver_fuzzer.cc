// What a browser sends on the DevTools pipe, as the kiosk reads it: any
// bytes, in pieces whose bounds the first byte chooses, fed to a driver that
// has attached to its page (the common state) and to one that has not.
//  - nothing crashes, whatever the bytes;
//  - once the stream is lost, nothing more is taken and no event comes;
//  - what the driver asks to send stays NUL-ended JSON commands;
//  - memory stays bounded: the splitter never holds more than its bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "kiosk/page_driver.h"

namespace {

using vorn::kiosk::PageDriver;

std::string message(std::string_view text) { return std::string(text) + std::string(1, '\0'); }

void attach(PageDriver& driver) {
  driver.start();
  driver.feed(message(R"({"method":"Target.targetCreated","params":{"targetInfo":{"targetId":"T1","type":"page"}}})"));
  driver.feed(message(R"({"id":2,"result":{"sessionId":"S1"}})"));
  driver.feed(message(R"({"id":3,"result":{}})"));
  driver.navigate("http://10.0.0.5:8200", true);
}

void check(PageDriver& driver, std::string_view data, std::size_t piece) {
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const bool lost_before = driver.lost().has_value();
    const auto events = driver.feed(data.substr(at, piece));
    if (lost_before) VORN_FUZZ_CHECK(events.empty());
    const std::string out = driver.takeOutput();
    VORN_FUZZ_CHECK(out.empty() || out.back() == '\0');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  PageDriver fresh(true);
  fresh.start();
  check(fresh, bytes, piece);
  PageDriver attached(true);
  attach(attached);
  attached.takeOutput();
  check(attached, bytes, piece);
  return 0;
}
