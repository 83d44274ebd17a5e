#include "viewer/report_text.h"

#include <cctype>
#include <optional>

#include "viewer/url.h"

namespace vorn {
namespace {

// Where `mark` (":" or "@") next stands in `bytes` from `from`, as itself
// or as JSON's escape of it ("\u003a", "\u0040", hex in either case).
struct Mark {
  std::size_t at = std::string_view::npos;
  std::size_t end = std::string_view::npos;
};
Mark nextMark(std::string_view bytes, std::size_t from, char mark) {
  const std::string_view code = mark == ':' ? "3a" : "40";
  for (std::size_t at = from; at < bytes.size(); ++at) {
    if (bytes[at] == mark) return {at, at + 1};
    if (bytes.substr(at, 4) == "\\u00" && at + 6 <= bytes.size() &&
        std::tolower(static_cast<unsigned char>(bytes[at + 4])) == code[0] &&
        std::tolower(static_cast<unsigned char>(bytes[at + 5])) == code[1]) {
      return {at, at + 6};
    }
  }
  return {};
}

}  // namespace

std::string probeFailureText(ProbeOutcome::Failure failure) {
  using Failure = ProbeOutcome::Failure;
  switch (failure) {
    case Failure::kBadAddress:
      return "địa chỉ không hợp lệ (cần http:// hoặc https://)";
    case Failure::kNameLookup:
      return "không phân giải được tên máy";
    case Failure::kRefused:
      return "kết nối bị từ chối: không có chương trình nào nghe ở cổng này";
    case Failure::kUnreachable:
      return "không tới được máy (không có đường đi, hoặc máy không trả lời)";
    case Failure::kTimedOut:
      return "hết thời gian 3 giây";
    case Failure::kTls:
      return "lỗi TLS (bắt tay hoặc chứng chỉ)";
    case Failure::kTooManyRedirects:
      return "chuyển hướng quá 10 lần";
    case Failure::kNone:
    case Failure::kOther:
      break;
  }
  return "yêu cầu thất bại";
}

std::string maskedValue(std::string_view value) {
  const std::optional<UrlParts> parts = parseUrl(value, true);
  if (!parts) return maskedBytes(value);
  if (!parts->password) return std::string(value);
  // The parser hands the parts back as written, so they are found as such.
  const std::string login = parts->user.value_or("") + ":" + *parts->password + "@";
  const std::size_t at = value.find(login);
  if (at == std::string_view::npos) return maskedBytes(value);
  const std::size_t password = at + parts->user.value_or("").size() + 1;
  return std::string(value.substr(0, password)) + "***" +
         std::string(value.substr(password + parts->password->size()));
}

std::string maskedBytes(std::string_view bytes) {
  std::string result;
  std::size_t copied = 0;
  std::size_t at = 0;
  for (;;) {
    const Mark colon = nextMark(bytes, at, ':');
    if (colon.at == std::string_view::npos) break;
    Mark sign = nextMark(bytes, colon.end, '@');
    if (sign.at == std::string_view::npos) break;
    // "an:s@x@host": the password may hold an "@" itself, up to the next
    // ":". That colon is found once: searching for it anew after each "@"
    // would make a file of many "@" cost quadratic time.
    const std::size_t stop = nextMark(bytes, sign.end, ':').at;
    for (Mark next = nextMark(bytes, sign.end, '@'); next.at < stop;
         next = nextMark(bytes, sign.end, '@')) {
      sign = next;
    }
    result += bytes.substr(copied, colon.end - copied);
    result += "***";
    copied = sign.at;
    at = sign.end;
  }
  result += bytes.substr(copied);
  return result;
}

}  // namespace vorn
