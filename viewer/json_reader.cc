#include "viewer/json_reader.h"

#include <limits>

// Boost.JSON is compiled into this unit once, instead of linking its shared
// library: the launcher then loads one library fewer at every start.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#include "viewer/text.h"

namespace vorn {
namespace {

namespace json = boost::json;

// Compares a member name with a field key (lower-case ASCII) under Unicode
// simple case folding. Only A-Z, U+017F (long s) and U+212A (Kelvin sign)
// fold to ASCII letters, so any other non-ASCII character fails the match.
bool equalFold(std::string_view name, std::string_view key) {
  std::size_t pos = 0;
  for (const char want : key) {
    if (pos >= name.size()) return false;
    const Utf8Char c = decodeUtf8(name, pos);
    if (!c.valid) return false;
    char32_t folded = c.code;
    if (folded >= 'A' && folded <= 'Z') folded += 'a' - 'A';
    if (folded == 0x017F) folded = 's';
    if (folded == 0x212A) folded = 'k';
    if (folded != static_cast<unsigned char>(want)) return false;
    pos += c.size;
  }
  return pos == name.size();
}

// A member name is kept only up to the longest name that could still match
// a key: three bytes for each key character (the Kelvin sign is three bytes).
constexpr std::size_t kMaxKeptName = 3 * 16;

class RecordHandler {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit RecordHandler(std::span<const JsonField> fields) : fields_(fields) {}

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) { return openContainer(ec, /*is_object=*/true); }
  bool on_object_end(std::size_t, json::error_code&) { return closeContainer(); }
  bool on_array_begin(json::error_code& ec) { return openContainer(ec, /*is_object=*/false); }
  bool on_array_end(std::size_t, json::error_code&) { return closeContainer(); }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1) keepName(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ != 1) return true;
    keepName(s);
    active_ = matchField();
    name_.clear();
    name_too_long_ = false;
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
    if (!acceptScalar(ec, Kind::kString)) return false;
    if (active_) pending_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (!acceptScalar(ec, Kind::kString)) return false;
    if (active_) {
      pending_.append(s.data(), s.size());
      *std::get<std::string*>(active_->target) = std::move(pending_);
      pending_.clear();
    }
    return endValue();
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t i, json::string_view, json::error_code& ec) {
    if (!acceptScalar(ec, Kind::kInt64)) return false;
    if (active_) *std::get<std::int64_t*>(active_->target) = i;
    return endValue();
  }
  // Integers above INT64_MAX and numbers with a fraction or an exponent are
  // never an integer field's value.
  bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) {
    return acceptScalar(ec, Kind::kOther) && endValue();
  }
  bool on_double(double, json::string_view, json::error_code& ec) {
    return acceptScalar(ec, Kind::kOther) && endValue();
  }

  bool on_bool(bool b, json::error_code& ec) {
    if (!acceptScalar(ec, Kind::kBool)) return false;
    if (active_) *std::get<bool*>(active_->target) = b;
    return endValue();
  }
  bool on_null(json::error_code&) {
    // Null is the one value that any field takes, and it changes nothing; at
    // the top it leaves the whole record as it is.
    return endValue();
  }

  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  enum class Kind { kString, kBool, kInt64, kOther };

  static Kind kindOf(const JsonField& field) {
    switch (field.target.index()) {
      case 0: return Kind::kString;
      case 1: return Kind::kBool;
      default: return Kind::kInt64;
    }
  }

  static bool fail(json::error_code& ec) {
    ec = json::make_error_code(json::error::syntax);
    return false;
  }

  bool openContainer(json::error_code& ec, bool is_object) {
    if (depth_ == 0 && !is_object) return fail(ec);  // the record is an object
    if (depth_ == 1 && active_) return fail(ec);     // no field holds a container
    ++depth_;
    return true;
  }

  bool closeContainer() {
    --depth_;
    return true;
  }

  // Checks a scalar (or a part of one) against the field that it fills.
  bool acceptScalar(json::error_code& ec, Kind kind) {
    if (depth_ == 0) return fail(ec);  // a top-level string, number or boolean
    if (depth_ == 1 && active_ && kindOf(*active_) != kind) return fail(ec);
    return true;
  }

  bool endValue() {
    if (depth_ == 1) active_ = nullptr;
    return true;
  }

  void keepName(json::string_view s) {
    if (name_too_long_) return;
    if (name_.size() + s.size() > kMaxKeptName) {
      name_too_long_ = true;
      name_.clear();
      return;
    }
    name_.append(s.data(), s.size());
  }

  const JsonField* matchField() const {
    if (name_too_long_) return nullptr;
    for (const JsonField& field : fields_) {
      if (name_ == field.key) return &field;
    }
    for (const JsonField& field : fields_) {
      if (equalFold(name_, field.key)) return &field;
    }
    return nullptr;
  }

  std::span<const JsonField> fields_;
  int depth_ = 0;                       // 1 inside the top-level object
  const JsonField* active_ = nullptr;   // field of the member being read
  std::string name_;                    // member name read so far
  bool name_too_long_ = false;
  std::string pending_;                 // string value read so far
};

json::parse_options parseOptions() {
  json::parse_options options;
  // Deep nesting inside skipped members is legitimate; the parser keeps its
  // own stack, so depth costs memory but never the call stack.
  options.max_depth = 10000;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  // Bytes that are not UTF-8 inside strings are kept as they are rather than
  // making a whole reply unreadable.
  options.allow_invalid_utf8 = true;
  return options;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

struct JsonRecordReader::Impl {
  explicit Impl(std::span<const JsonField> fields) : parser(parseOptions(), fields) {}
  json::basic_parser<RecordHandler> parser;
};

JsonRecordReader::JsonRecordReader(std::span<const JsonField> fields)
    : impl_(std::make_unique<Impl>(fields)) {}

JsonRecordReader::~JsonRecordReader() = default;

JsonRecordReader::Status JsonRecordReader::feed(std::string_view piece) {
  if (status_ != Status::kNeedMore || piece.empty()) return status_;
  json::error_code ec;
  impl_->parser.write_some(true, piece.data(), piece.size(), ec);
  if (ec) {
    status_ = Status::kFailed;
  } else if (impl_->parser.done()) {
    status_ = Status::kDone;
  }
  return status_;
}

JsonRecordReader::Status JsonRecordReader::finish() {
  if (status_ != Status::kNeedMore) return status_;
  json::error_code ec;
  impl_->parser.write_some(false, "", 0, ec);
  status_ = (!ec && impl_->parser.done()) ? Status::kDone : Status::kFailed;
  return status_;
}

bool decodeJsonDocument(std::string_view text, std::span<const JsonField> fields) {
  json::basic_parser<RecordHandler> parser(parseOptions(), fields);
  json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || !parser.done()) return false;
  for (std::size_t i = used; i < text.size(); ++i) {
    if (!isJsonSpace(text[i])) return false;
  }
  return true;
}

}  // namespace vorn
