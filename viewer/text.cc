#include "viewer/text.h"

namespace vorn {
namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t size;
  char32_t code;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, code = lead & 0x1Fu, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, code = lead & 0x0Fu, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, code = lead & 0x07u, min = 0x10000;
  } else {
    return {0, 1, false};
  }
  if (text.size() - pos < size) return {0, 1, false};
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!isContinuation(b)) return {0, 1, false};
    code = (code << 6) | (b & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 1, false};
  return {code, size, true};
}

Utf8Char decodeUtf8Before(std::string_view text, std::size_t end) {
  // A character is at most four bytes long: find its lead byte, then check
  // that it decodes to exactly the bytes up to `end`.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && isContinuation(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  Utf8Char c = decodeUtf8(text, start);
  if (c.valid && start + c.size == end) return c;
  return {0, 1, false};
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decodeUtf8(text, begin);
    if (!c.valid || !isUnicodeSpace(c.code)) break;
    begin += c.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const Utf8Char c = decodeUtf8Before(text, end);
    if (!c.valid || !isUnicodeSpace(c.code)) break;
    end -= c.size;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vorn
