// The record that the user side sends: what it found arrives whole, and
// whatever else the user makes it send is refused or made harmless: every
// text printable, every address one that was parsed and written anew.
#include "tools/doctor/record.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tools/doctor/report_test_util.h"

namespace vorn::doctor {
namespace {

namespace json = boost::json;

UserFindings someFindings() {
  UserFindings findings;
  findings.sections = {{SectionId::kUser, "== Người dùng ==\nan\n"},
                       {SectionId::kSettings, "== Tệp cài đặt ==\n\x1b]0;x\x07 \xff\n"},
                       {SectionId::kDiscovery, "== Dò tìm trong mạng nội bộ ==\n"}};
  UserFacts& facts = findings.facts;
  facts.settings_path = "/home/an/.config/VORNViewer/vorn_viewer.json";
  facts.remembered = "http://an:pw@10.0.0.9:8200";
  facts.remembered_passes = true;
  facts.settings_writable = true;
  facts.user = "an";
  facts.found = "http://10.0.0.9:8200";
  facts.discovery_sent = true;
  facts.replies = 7;
  facts.accepted = 2;
  facts.browser = BrowserProblem::kWaylandNotSession;
  findings.heard = {"10.0.0.2", "10.0.0.3"};
  findings.remembered_host = "10.0.0.9";
  return findings;
}

TEST(RecordTest, CarriesWhatTheUserSideFound) {
  const DecodedRecord decoded = decodeRecord(encodeRecord(someFindings()));
  ASSERT_TRUE(decoded.findings) << decoded.problem;
  const UserFindings& got = *decoded.findings;
  ASSERT_EQ(got.sections.size(), 3u);
  EXPECT_EQ(got.sections[1].id, SectionId::kSettings);
  EXPECT_EQ(got.sections[1].text, "== Tệp cài đặt ==\n\\x1b]0;x\\x07 \\xff\n");
  EXPECT_EQ(got.facts.settings_path, "/home/an/.config/VORNViewer/vorn_viewer.json");
  EXPECT_EQ(got.facts.remembered, "http://an:pw@10.0.0.9:8200");
  EXPECT_TRUE(got.facts.remembered_passes && got.facts.settings_writable &&
              got.facts.discovery_sent);
  EXPECT_FALSE(got.facts.settings_preset || got.facts.preset_passes);
  EXPECT_EQ(got.facts.replies, 7u);
  EXPECT_EQ(got.facts.accepted, 2u);
  EXPECT_EQ(got.facts.browser, BrowserProblem::kWaylandNotSession);
  EXPECT_EQ(got.heard, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(got.remembered_host, "10.0.0.9");
  // The failure of a side that could not run, with its reason made printable.
  const DecodedRecord failed =
      decodeRecord(encodeFailure("setuid 4321: \x1b[2JOperation not permitted"));
  EXPECT_FALSE(failed.findings);
  EXPECT_EQ(failed.problem, "báo lỗi: setuid 4321: \\x1b[2JOperation not permitted");
}

// The record as `change` leaves it.
std::string changed(const std::function<void(json::object&)>& change) {
  json::value record = json::parse(encodeRecord(someFindings()));
  change(record.as_object());
  return json::serialize(record);
}

TEST(RecordTest, RefusesAnythingButARecordOfItsOwnShape) {
  const auto facts = [](json::object& record) -> json::object& {
    return record["facts"].as_object();
  };
  const struct {
    const char* name;
    std::string bytes;
    std::string problem;
  } cases[] = {
      {"nothing", "", "kết thúc mà không gửi kết quả nào"},
      {"not JSON", "{\"sections\":", "kết quả gửi về không đúng dạng, không đọc"},
      {"an array", "[]", "kết quả gửi về không đúng dạng, không đọc"},
      {"a second value", encodeRecord(someFindings()) + "{}",
       "kết quả gửi về không đúng dạng, không đọc"},
      {"more than 1 MiB", "{\"failed\":\"" + std::string(kMaxRecordBytes, 'x') + "\"}",
       "kết quả gửi về lớn hơn 1 MiB, không đọc"},
      {"deeper than a record", std::string(100, '[') + std::string(100, ']'),
       "kết quả gửi về không đúng dạng, không đọc"},
      {"a member of its own", changed([](json::object& r) { r["command"] = "rm -rf /"; }), ""},
      {"a member missing", changed([](json::object& r) { r.erase("heard"); }), ""},
      {"a fact missing", changed([&](json::object& r) { facts(r).erase("found"); }), ""},
      {"a fact of its own", changed([&](json::object& r) { facts(r)["path"] = "/etc/shadow"; }),
       ""},
      {"a text as a flag",
       changed([&](json::object& r) { facts(r)["remembered_passes"] = "true"; }), ""},
      {"a negative count", changed([&](json::object& r) { facts(r)["replies"] = -1; }), ""},
      {"a count as a fraction", changed([&](json::object& r) { facts(r)["replies"] = 1.5; }), ""},
      {"a browser problem unknown", changed([&](json::object& r) { facts(r)["browser"] = "x"; }),
       ""},
      {"a section unknown", changed([](json::object& r) {
         r["sections"].as_array().push_back(json::object{{"name", "firewall"}, {"text", "ok"}});
       }),
       ""},
      {"a section twice", changed([](json::object& r) {
         r["sections"].as_array().push_back(json::object{{"name", "user"}, {"text", "root"}});
       }),
       ""},
      {"a heard host that is a command",
       changed([](json::object& r) { r["heard"].as_array().push_back("10.0.0.1; reboot"); }), ""},
      {"a heard host with leading zeros",
       changed([](json::object& r) { r["heard"].as_array().push_back("10.000.0.2"); }), ""},
      {"a heard host in IPv6",
       changed([](json::object& r) { r["heard"].as_array().push_back("::1"); }), ""},
      {"more hosts than discovery keeps", changed([](json::object& r) {
         for (int i = 0; i < 20; ++i)
           r["heard"].as_array().push_back(json::string("10.0.1." + std::to_string(i)));
       }),
       ""},
      {"a remembered host that is a path",
       changed([](json::object& r) { r["remembered_host"] = "/root"; }), ""},
      {"invalid UTF-8", "{\"failed\":\"\xff\"}", "kết quả gửi về không đúng dạng, không đọc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedRecord decoded = decodeRecord(c.bytes);
    EXPECT_FALSE(decoded.findings);
    EXPECT_EQ(decoded.problem,
              c.problem.empty() ? "kết quả gửi về không đúng dạng, không đọc" : c.problem);
  }
}

// What the user may make the side send, within the shape: texts that a
// terminal would act on are spelled out.
TEST(RecordTest, MakesWhatItCarriesHarmless) {
  const std::string bytes = changed([](json::object& r) {
    r["sections"].as_array()[0].as_object()["text"] =
        "\x1b[2J\xc2\x9b"
        "31m";
    r["facts"].as_object()["settings_path"] = "/x\n\x1b[1A";
  });
  const DecodedRecord decoded = decodeRecord(bytes);
  ASSERT_TRUE(decoded.findings) << decoded.problem;
  EXPECT_EQ(decoded.findings->sections[0].text,
            "\\x1b[2J\\xc2\\x9b"
            "31m");
  EXPECT_EQ(decoded.findings->facts.settings_path, "/x\\x0a\\x1b[1A");
}

}  // namespace
}  // namespace vorn::doctor
