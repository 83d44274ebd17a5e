#include "tools/doctor/report.h"

#include <algorithm>

#include "viewer/report_text.h"

namespace vorn::doctor {
namespace {

using Failure = ProbeOutcome::Failure;
using Verdict = ProbeOutcome::Verdict;

std::string hexByte(unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xf]};
}

// The length of the valid UTF-8 sequence at the start of `bytes` (no
// overlong form, no surrogate, nothing above U+10FFFF), or 0.
std::size_t utf8Length(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string printable(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    const std::size_t length = utf8Length(text);
    // C1 controls are U+0080 to U+009F: 0xc2 0x80 to 0xc2 0x9f.
    const bool control = (byte < 0x20 && byte != '\t' && (byte != '\n' || !keep_line_feeds)) ||
                         byte == 0x7f ||
                         (length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0);
    if (length == 0 || control) {
      for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
        out += hexByte(static_cast<unsigned char>(text[i]));
      }
      text.remove_prefix(std::max<std::size_t>(length, 1));
      continue;
    }
    out += text.substr(0, length);
    text.remove_prefix(length);
  }
  return out;
}

std::string probeVerdictText(const ProbeOutcome& outcome) {
  switch (outcome.verdict) {
    case Verdict::kPassed:
      return "ĐẠT";
    case Verdict::kNoAddress:
      return "không có địa chỉ, không kiểm tra";
    case Verdict::kRequestFailed:
      return "KHÔNG ĐẠT: " + probeFailureText(outcome.failure) +
             (outcome.detail.empty() ? "" : " [" + maskedBytes(outcome.detail) + "]");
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
