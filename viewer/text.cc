/*
 * Decodes UTF-8 one character at a time, forwards or backwards, and trims white space on top of
 * that. The backward decoder only looks for a candidate lead byte and hands it to the forward one,
 * so both directions apply the same validity checks. Trimming stops at the first character that is
 * invalid or not a space.
 */
#include "viewer/text.h"

namespace vorn {

std::size_t utf8SequenceLength(char lead) {
  const auto b = static_cast<unsigned char>(lead);
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

bool isUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

Utf8Char decodeUtf8(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};

  const std::size_t size = utf8SequenceLength(text[pos]);
  if (size == 1) return {0, 1, false};  // a continuation byte, or 0xF8 and above
  // The payload bits of the lead byte: 5, 4 or 3 of them.
  char32_t code = lead & (0x7Fu >> size);
  // Indexed by sequence length: the smallest code point that needs that many bytes. The bytes C0
  // A0 give 0x20, below 0x80, so this overlong space is rejected.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const char32_t min = kSmallest[size];
  // Must come before the loop, which reads up to `size` bytes from `pos`.
  if (text.size() - pos < size) return {0, 1, false};
  for (std::size_t i = 1; i < size; ++i) {
    if (!isUtf8Continuation(text[pos + i])) return {0, 1, false};
    code = (code << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 1, false};
  return {code, size, true};
}

Utf8Char decodeUtf8Before(std::string_view text, std::size_t end) {
  // A character is at most four bytes long: find its lead byte, then check
  // that it decodes to exactly the bytes up to `end`.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && isUtf8Continuation(text[start])) {
    --start;
  }
  Utf8Char c = decodeUtf8(text, start);
  // In "a\x80" the scan steps back to "a", which ends one byte short of `end`, so the stray 0x80
  // is reported invalid.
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
  // For text that is all white space, `begin` has already reached the end, so this loop is skipped
  // and the result is empty.
  while (end > begin) {
    const Utf8Char c = decodeUtf8Before(text, end);
    if (!c.valid || !isUnicodeSpace(c.code)) break;
    end -= c.size;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vorn
