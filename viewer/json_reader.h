// The one place where JSON is decoded. The settings file, the health reply
// and the discovery reply are all small records read by the same rules:
//
//  - the top-level value must be an object; null leaves the record as it is;
//    an array, string, number or boolean is an error;
//  - a member name matches a field's key exactly or, failing that, under
//    Unicode simple case folding ("OK", "Ok" and "ok" all fill `ok`);
//  - a matched member takes a value of its field's kind, or null, which
//    leaves the field unchanged; any other kind is an error (a string where a
//    boolean is wanted, 8200.0 or 1e3 where an integer is wanted);
//  - members that match no field are skipped, whatever their values;
//  - a member that occurs again is applied again, in document order.
#ifndef VIEWER_JSON_READER_H_
#define VIEWER_JSON_READER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vorn {

// A field of a record that JSON fills: its key, in lower-case ASCII, and
// where the value goes.
struct JsonField {
  std::string_view key;
  std::variant<std::string*, bool*, std::int64_t*> target;
};

// Reads the first JSON value of a stream, fed piece by piece, into a record.
// Memory stays bounded whatever the stream holds: only the strings of
// matched string fields are kept.
class JsonRecordReader {
 public:
  enum class Status {
    kNeedMore,  // the first value is not complete yet
    kDone,      // the first value is complete and the record filled
    kFailed,    // malformed, or a value of the wrong kind
  };

  // `fields` must outlive the reader; its targets are written as values
  // arrive, so a failed read can leave them partly set.
  explicit JsonRecordReader(std::span<const JsonField> fields);
  ~JsonRecordReader();
  JsonRecordReader(const JsonRecordReader&) = delete;
  JsonRecordReader& operator=(const JsonRecordReader&) = delete;

  // Feeds the next piece. Once the first value is complete, whatever follows
  // it, in this piece or later ones, is not looked at.
  Status feed(std::string_view piece);

  // Ends the stream: a value still incomplete (including an empty stream)
  // fails; a number that the end completes is done.
  Status finish();

  // How the read stands now.
  Status status() const { return status_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Status status_ = Status::kNeedMore;
};

// Decodes a whole text that must be exactly one JSON value, with nothing but
// JSON white space (space, tab, line feed, carriage return) around it.
// Returns false when it is not, or when the record rules above are broken.
bool decodeJsonDocument(std::string_view text, std::span<const JsonField> fields);

}  // namespace vorn

#endif  // VIEWER_JSON_READER_H_
