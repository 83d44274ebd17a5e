// Text helpers shared by the address normaliser, the dialogs and the JSON
// reader. Texts are UTF-8 held in std::string; nothing here allocates.
#ifndef VIEWER_TEXT_H_
#define VIEWER_TEXT_H_

#include <cstddef>
#include <string_view>

namespace vorn {

// One code point decoded from UTF-8.
struct Utf8Char {
  char32_t code = 0;   // the code point; meaningless when !valid
  std::size_t size = 0;  // bytes taken: 1 to 4, or 1 for an invalid byte
  bool valid = false;  // false for a byte that does not start a valid sequence
};

// The length in bytes of the UTF-8 sequence that `lead` announces: 2, 3 or 4
// for a lead byte of that form, else 1 (ASCII, a continuation byte, or a byte
// that starts no sequence).
std::size_t utf8SequenceLength(char lead);

// True for a continuation byte (10xxxxxx), which cannot start a character.
bool isUtf8Continuation(char byte);

// Decodes the character that starts at `text[pos]` (pos < text.size()).
// Overlong forms, surrogates and code points above U+10FFFF are invalid; an
// invalid sequence takes one byte.
Utf8Char decodeUtf8(std::string_view text, std::size_t pos);

// Decodes the character that ends at `text[end - 1]` (end > 0), so that a
// text can be scanned from its end. Same validity rules as decodeUtf8.
Utf8Char decodeUtf8Before(std::string_view text, std::size_t end);

// True for the characters with the Unicode White_Space property.
bool isUnicodeSpace(char32_t c);

// Removes White_Space characters from both ends. A byte that is not valid
// UTF-8 is not white space and stops the trimming on its side.
std::string_view trim(std::string_view text);

// Whether `part` occurs anywhere in `text` (the empty part always does).
inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace vorn

#endif  // VIEWER_TEXT_H_
