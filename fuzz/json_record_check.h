// The invariants of the JSON decoding layer, checked for one kind of record.
// A fuzz input is two bytes that choose how the text is cut into pieces,
// then the text itself:
//
//  - the streaming reader stands in the same state after the last piece, and
//    again after the end of the stream, with the same record, whether it
//    gets the text whole, cut once, or in many small pieces;
//  - a record's value (an object or null) is complete at its last byte: the
//    end of the stream never completes it;
//  - once the first value is complete, nothing after it changes the outcome;
//  - a text that decodes as a whole document is one that the streaming
//    reader completes, with the same record, and JSON white space after it
//    changes nothing.
#ifndef FUZZ_JSON_RECORD_CHECK_H_
#define FUZZ_JSON_RECORD_CHECK_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "viewer/json_reader.h"

namespace vorn::fuzz {

// How a streaming read stood after the last piece, and after the end.
struct StreamResult {
  JsonRecordReader::Status fed;
  JsonRecordReader::Status finished;
  bool operator==(const StreamResult&) const = default;
};

// Feeds `pieces` in order, then ends the stream.
template <typename Record>
StreamResult readStream(const std::vector<std::string_view>& pieces, Record& record) {
  const auto fields = record.fields();
  JsonRecordReader reader(fields);
  for (const std::string_view piece : pieces) reader.feed(piece);
  const JsonRecordReader::Status fed = reader.status();
  return {fed, reader.finish()};
}

// Cuts `text` into pieces of 1 to 16 bytes, their sizes drawn from `seed`.
inline std::vector<std::string_view> smallPieces(std::string_view text, std::uint32_t seed) {
  std::vector<std::string_view> pieces;
  std::uint32_t state = seed * 2654435761u + 1;
  while (!text.empty()) {
    state = state * 1664525u + 1013904223u;
    const std::size_t size = std::min<std::size_t>(text.size(), 1 + (state >> 28));
    pieces.push_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  return pieces;
}

// A fuzz input taken apart: the seed of the cuts, and the text.
struct JsonInput {
  std::uint32_t seed = 0;
  std::string_view text;
};

inline JsonInput splitInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return {0, std::string_view(reinterpret_cast<const char*>(data), size)};
  return {static_cast<std::uint32_t>(data[0] | data[1] << 8),
          std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2)};
}

template <typename Record>
void checkJsonRecord(const JsonInput& input) {
  const std::uint32_t seed = input.seed;
  const std::string_view text = input.text;
  const std::size_t cut = seed % (text.size() + 1);

  using Status = JsonRecordReader::Status;
  Record whole;
  const StreamResult result = readStream({text}, whole);
  const Status status = result.finished;
  VORN_FUZZ_CHECK(status != Status::kNeedMore);
  VORN_FUZZ_CHECK((result.fed == Status::kDone) == (status == Status::kDone));

  Record cut_once;
  VORN_FUZZ_CHECK(readStream({text.substr(0, cut), text.substr(cut)}, cut_once) == result);
  Record in_pieces;
  VORN_FUZZ_CHECK(readStream(smallPieces(text, seed), in_pieces) == result);
  if (status == Status::kDone) {
    VORN_FUZZ_CHECK(cut_once == whole);
    VORN_FUZZ_CHECK(in_pieces == whole);

    Record followed;
    VORN_FUZZ_CHECK(readStream({text, text}, followed) == result);
    VORN_FUZZ_CHECK(followed == whole);
  }

  Record document;
  const bool decoded = decodeJsonDocument(text, document.fields());
  if (decoded) {
    VORN_FUZZ_CHECK(status == Status::kDone);
    VORN_FUZZ_CHECK(document == whole);

    Record spaced;
    VORN_FUZZ_CHECK(decodeJsonDocument(std::string(text) + " \t\r\n", spaced.fields()));
    VORN_FUZZ_CHECK(spaced == document);
  }
}

}  // namespace vorn::fuzz

#endif  // FUZZ_JSON_RECORD_CHECK_H_
