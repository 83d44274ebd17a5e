#include "tools/doctor/report.h"

namespace vorn::doctor {
namespace {

using Failure = ProbeOutcome::Failure;
using Verdict = ProbeOutcome::Verdict;

std::string failureText(Failure failure) {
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

std::string hexByte(unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
}

}  // namespace

std::string maskPassword(std::string_view text) {
  // JSON may spell "/" as "\/": "http:\/\/an:pw@host" is the same address.
  constexpr std::string_view kAuthorityEnds = "/\\?#\"' \t\r\n";
  constexpr std::string_view kSeparators[] = {"://", ":\\/\\/"};
  std::string result;
  std::size_t copied = 0;
  std::size_t search = 0;
  for (;;) {
    std::size_t scheme_end = std::string_view::npos;
    std::size_t separator_size = 0;
    for (const std::string_view separator : kSeparators) {
      const std::size_t at = text.find(separator, search);
      if (at < scheme_end) {
        scheme_end = at;
        separator_size = separator.size();
      }
    }
    if (scheme_end == std::string_view::npos) break;
    const std::size_t start = scheme_end + separator_size;
    std::size_t end = start;
    while (end < text.size() && kAuthorityEnds.find(text[end]) == std::string_view::npos) ++end;
    const std::string_view authority = text.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = authority.find(':');
    if (at != std::string_view::npos && colon < at) {
      result += text.substr(copied, start + colon + 1 - copied);
      result += "***";
      copied = start + at;
    }
    search = end;
  }
  result += text.substr(copied);
  return result;
}

std::string probeVerdictText(const ProbeOutcome& outcome) {
  switch (outcome.verdict) {
    case Verdict::kPassed:
      return "ĐẠT";
    case Verdict::kNoAddress:
      return "không có địa chỉ, không kiểm tra";
    case Verdict::kRequestFailed:
      return "KHÔNG ĐẠT: " + failureText(outcome.failure) +
             (outcome.detail.empty() ? "" : " [" + maskPassword(outcome.detail) + "]");
    case Verdict::kBadStatus:
      return "KHÔNG ĐẠT: trạng thái HTTP " + std::to_string(outcome.status) + " (cần 200)";
    case Verdict::kBadBody:
      return "KHÔNG ĐẠT: trạng thái 200 nhưng nội dung không phải JSON hợp lệ (cần {\"ok\":true})";
    case Verdict::kNotOk:
      return "KHÔNG ĐẠT: trạng thái 200 nhưng JSON không có \"ok\": true";
  }
  return "KHÔNG ĐẠT";
}

std::string secondsText(std::chrono::milliseconds duration) {
  const auto tenths = (duration.count() + 50) / 100;
  if (tenths % 10 == 0 || tenths >= 100) return std::to_string((tenths + 5) / 10) + " giây";
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + " giây";
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) result.push_back(line.substr(at, end - at));
    at = end;
  }
  return result;
}

std::string indented(std::string_view text, std::string_view prefix) {
  std::string result;
  for (const std::string_view line : lines(text)) {
    result += prefix;
    result += line;
    result += '\n';
  }
  return result;
}

std::string quoted(std::string_view bytes, std::size_t limit) {
  std::string text = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += static_cast<char>(byte);
    } else {
      text += hexByte(byte);
    }
  }
  text += '"';
  if (bytes.size() > limit) text += "… (" + std::to_string(bytes.size()) + " byte)";
  return text;
}

}  // namespace vorn::doctor
