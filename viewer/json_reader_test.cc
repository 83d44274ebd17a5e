/*
 * Checks the JSON record rules on whole texts and on streams that arrive in pieces. Whole texts
 * run through a table: each case binds a fresh record's members as fields, decodes into them and
 * compares the record when the text is accepted. Streams go through feed() and then, where the end
 * matters, finish(); the same input must give the same outcome however it is cut. The last test
 * feeds an oversized name and deep nesting to show that skipped data does not disturb the fields
 * after it.
 */
#include "viewer/json_reader.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The three kinds of record the launcher reads, flattened into one so that a
// single table covers them all.
struct Record {
  // Not explicit and defaulted throughout, so that a table row can write {"a"} for a record with
  // one member set and {} for an untouched one.
  Record(std::string s = "", std::string c = "", bool v = false, std::int64_t p = 0)
      : server(std::move(s)), created(std::move(c)), vorn(v), port(p) {}

  std::string server;
  std::string created;
  bool vorn = false;
  std::int64_t port = 0;

  // The fields point into this object, so it must stay in place and alive until decoding ends; a
  // copy's fields would have to be taken anew.
  std::array<JsonField, 4> fields() {
    return {{{"server", &server}, {"created", &created}, {"vorn", &vorn}, {"port", &port}}};
  }
  bool operator==(const Record&) const = default;
};

// Lets a failed EXPECT_EQ print both records in readable form.
std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << "{server=" << r.server << " created=" << r.created << " vorn=" << r.vorn
             << " port=" << r.port << "}";
}

// `want` counts only when `ok` is true. A rejected text may have filled some members before the
// error, and what it left is not compared.
struct Case {
  std::string json;
  bool ok;
  Record want;
};

TEST(DecodeJsonDocumentTest, Table) {
  // The port rows sit on both edges of the range: -9223372036854775808 is INT64_MIN and fits,
  // while 9223372036854775808 is one above INT64_MAX, reaches the handler as unsigned and is
  // refused.
  const Case cases[] = {
      {R"({"server":"http://a:1","created":"t"})", true, {"http://a:1", "t"}},
      {" \t\r\n{\"vorn\":true,\"port\":8200} \n", true, {"", "", true, 8200}},
      // Names: exact, then simple case folding (long s, Kelvin sign).
      {R"({"SERVER":"a","Created":"b"})", true, {"a", "b"}},
      {"{\"\u017Fer\u212Aver\":\"no\"}", true, {}},  // Kelvin folds to k, not v
      {"{\"\u017Ferver\":\"a\",\"PORT\":7,\"VoRn\":true}", true, {"a", "", true, 7}},
      {R"({"serverx":"a","server ":"b"})", true, {}},
      // Null leaves a field, or the whole record, as it is.
      {"null", true, {}},
      {R"({"server":"a","server":null})", true, {"a"}},
      {R"({"server":"a","SERVER":"b"})", true, {"b"}},
      {R"({"port":null,"vorn":null,"created":null})", true, {}},
      // Unmatched members are skipped whatever they hold.
      {R"({"x":[1,{"server":"inner"}],"y":{"port":"z"},"z":1.5e3,"server":"a"})", true, {"a"}},
      {R"({"port":-9223372036854775808})", true, {"", "", false, INT64_MIN}},
      {"{\"server\":\"a\\u0026\\u003c\\n\\ud83d\\ude00\"}", true, {"a&<\n\U0001f600"}},
      // Wrong kinds of the matched members.
      {R"({"port":"8200"})", false, {}},
      {R"({"port":8200.0})", false, {}},
      {R"({"port":8e3})", false, {}},
      {R"({"port":9223372036854775808})", false, {}},
      {R"({"vorn":1})", false, {}},
      {R"({"vorn":"true"})", false, {}},
      {R"({"server":1})", false, {}},
      {R"({"server":"a","created":5})", false, {"a"}},
      {R"({"server":["a"]})", false, {}},
      {R"({"server":{}})", false, {}},
      // Not exactly one object.
      {"", false, {}},
      {"   ", false, {}},
      {"[]", false, {}},
      {"\"http://a\"", false, {}},
      {"42", false, {}},
      {"true", false, {}},
      {R"({"server":"a"} x)", false, {"a"}},
      {R"({"server":"a"}{})", false, {"a"}},
      {"\xef\xbb\xbf{\"server\":\"a\"}", false, {}},
      {"{\"server\":\"a\"} // note", false, {"a"}},
      {"/* c */ {\"server\":\"a\"}", false, {}},
      {"{\"server\":\"a\",}", false, {"a"}},
      {"{\"server\":\"a\"", false, {"a"}},
      {"\f{}", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("json: " + c.json);
    Record got;
    const auto fields = got.fields();
    EXPECT_EQ(decodeJsonDocument(c.json, fields), c.ok);
    if (c.ok) {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(JsonRecordReaderTest, FirstValueOnlyWhateverTheSplit) {
  // Some failures show only at the end of the stream: after "12" more digits could follow, so
  // finish() completes the number, which is then refused as a top-level value. The empty stream
  // fails there too.
  const struct {
    std::string stream;
    JsonRecordReader::Status want;
    bool vorn;
  } cases[] = {
      {R"({"vorn":true})", JsonRecordReader::Status::kDone, true},
      {R"({"VORN":true} and then anything {)", JsonRecordReader::Status::kDone, true},
      {R"({"vorn":true}{"vorn":false})", JsonRecordReader::Status::kDone, true},
      {R"(  {"x":{"y":[1,2,{"vorn":false}]},"vorn":true})", JsonRecordReader::Status::kDone, true},
      {R"(null)", JsonRecordReader::Status::kDone, false},
      {R"({"vorn":"true"})", JsonRecordReader::Status::kFailed, false},
      {R"([true])", JsonRecordReader::Status::kFailed, false},
      {R"({"vorn":tru)", JsonRecordReader::Status::kFailed, false},
      {R"()", JsonRecordReader::Status::kFailed, false},
      {R"(12)", JsonRecordReader::Status::kFailed, false},
  };
  for (const auto& c : cases) {
    // Every way of cutting the stream in two, and byte by byte.
    for (std::size_t cut = 0; cut <= c.stream.size() + 1; ++cut) {
      SCOPED_TRACE("stream: " + c.stream + " cut: " + std::to_string(cut));
      bool vorn = false;
      const JsonField fields[] = {{"vorn", &vorn}};
      JsonRecordReader reader(fields);
      // For a stream of n bytes, cuts 0 to n make two pieces, one of them empty at either end, and
      // n + 1 stands for byte by byte. "null" thus runs six times, with cuts 0 to 5.
      if (cut <= c.stream.size()) {
        reader.feed(std::string_view(c.stream).substr(0, cut));
        reader.feed(std::string_view(c.stream).substr(cut));
      } else {
        for (char ch : c.stream) reader.feed(std::string_view(&ch, 1));
      }
      // Returns the settled status if feed() already reached one, so the call fits every case.
      EXPECT_EQ(reader.finish(), c.want);
      if (c.want == JsonRecordReader::Status::kDone) {
        EXPECT_EQ(vorn, c.vorn);
      }
    }
  }
}

TEST(JsonRecordReaderTest, DoneAsSoonAsTheValueEnds) {
  bool ok = false;
  const JsonField fields[] = {{"ok", &ok}};
  JsonRecordReader reader(fields);
  EXPECT_EQ(reader.feed(R"({"ok":)"), JsonRecordReader::Status::kNeedMore);
  EXPECT_EQ(reader.feed("true}"), JsonRecordReader::Status::kDone);
  EXPECT_TRUE(ok);
  // A settled reader returns its status without parsing the piece.
  EXPECT_EQ(reader.feed("garbage"), JsonRecordReader::Status::kDone);
}

TEST(JsonRecordReaderTest, LongNamesAndDeepSkippedValuesStayBounded) {
  bool ok = false;
  const JsonField fields[] = {{"ok", &ok}};
  JsonRecordReader reader(fields);
  reader.feed("{\"");
  // 64 chunks of 65536 bytes make a 4 MiB name. The first chunk already exceeds the 48 bytes kept,
  // so the name is dropped and can match no field.
  const std::string chunk(1 << 16, 'k');
  for (int i = 0; i < 64; ++i) ASSERT_EQ(reader.feed(chunk), JsonRecordReader::Status::kNeedMore);
  // The end of the long name also clears the too-long mark; otherwise "ok" further on could not
  // match.
  reader.feed("\":1,\"skip\":");
  // Stays under the parser's depth limit of 10000, with the enclosing object counted in.
  const int depth = 5000;
  reader.feed(std::string(depth, '['));
  reader.feed(std::string(depth, ']'));
  EXPECT_EQ(reader.feed(",\"ok\":true}"), JsonRecordReader::Status::kDone);
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace vorn
