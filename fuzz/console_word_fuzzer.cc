// The console word reader of the dialogs, on any input, read line after line
// until the input ends. Each call is compared with a reading of the whole
// line at once, character by character:
//  - it consumes exactly the line and its line feed, and nothing beyond;
//  - the answer is the line's first word, and it is accepted exactly when
//    the line holds one word, blanks being the Unicode white space other than
//    the line feed, and bytes that are not UTF-8 being part of words.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "viewer/fd.h"
#include "viewer/platform_other/dialogs.h"
#include "viewer/text.h"

namespace {

// The words of one line, read as a whole.
struct LineWords {
  std::string first;
  int count = 0;
};

LineWords wordsOf(std::string_view line) {
  LineWords words;
  bool in_word = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const vorn::Utf8Char c = vorn::decodeUtf8(line, pos);
    const bool blank = c.valid && vorn::isUnicodeSpace(c.code);
    if (!blank && !in_word) ++words.count;
    if (!blank && words.count == 1) words.first.append(line.substr(pos, c.size));
    in_word = !blank;
    pos += c.size;
  }
  return words;
}

// One in-memory file, reused for every input.
int inputFile() {
  static const vorn::UniqueFd file(::memfd_create("console", MFD_CLOEXEC));
  VORN_FUZZ_CHECK(file.valid());
  return file.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const int fd = inputFile();
  VORN_FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  VORN_FUZZ_CHECK(::pwrite(fd, input.data(), input.size(), 0) == static_cast<ssize_t>(size));
  VORN_FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);

  std::size_t start = 0;
  while (true) {
    const std::size_t feed = input.find('\n', start);
    const bool ended_by_feed = feed != std::string_view::npos;
    const std::size_t end = ended_by_feed ? feed : input.size();
    const LineWords want = wordsOf(input.substr(start, end - start));

    const vorn::TextAnswer got = vorn::readConsoleWord(fd);
    const std::size_t next = ended_by_feed ? end + 1 : end;
    VORN_FUZZ_CHECK(::lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(next));
    VORN_FUZZ_CHECK(got.text == want.first);
    VORN_FUZZ_CHECK(got.ok == (want.count == 1));
    if (!ended_by_feed) break;
    start = next;
  }
  return 0;
}
