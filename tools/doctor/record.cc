/*
 * Turns the findings of the user side into one JSON object and reads such an object back under
 * strict rules. The encoder and the decoder walk the same two tables, one of facts and one of
 * browser problems, so member names and kinds are stated once for both directions. Decoding goes
 * from size to syntax to shape to values, and the first step that fails ends it with a message in
 * place of findings. The readers fill a UserFindings that decodeRecord hands on after all of them
 * succeed, so a half-filled one is dropped.
 */
#include "tools/doctor/record.h"

#include <arpa/inet.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "tools/doctor/discovery.h"
#include "tools/doctor/report.h"

namespace vorn::doctor {
namespace {

namespace json = boost::json;

// The facts, member by member, under their names in the record.
struct FactField {
  std::string_view key;
  // The alternative held here picks the JSON kind: string, bool or count. Both visitors treat
  // whatever is neither string nor bool as a count, so a fourth kind needs its own branch in each.
  std::variant<std::string UserFacts::*, bool UserFacts::*, std::size_t UserFacts::*> member;
};
// A new row is enough to have a fact both written and read. It also changes the member count that
// readFacts demands, so a record written with another table is refused.
constexpr FactField kFactFields[] = {
    {"settings_path", &UserFacts::settings_path},
    {"settings_preset", &UserFacts::settings_preset},
    {"remembered", &UserFacts::remembered},
    {"remembered_passes", &UserFacts::remembered_passes},
    {"settings_writable", &UserFacts::settings_writable},
    {"preset_path", &UserFacts::preset_path},
    {"preset_address", &UserFacts::preset_address},
    {"preset_passes", &UserFacts::preset_passes},
    {"user", &UserFacts::user},
    {"found", &UserFacts::found},
    {"discovery_sent", &UserFacts::discovery_sent},
    {"replies", &UserFacts::replies},
    {"accepted", &UserFacts::accepted},
    {"stalled", &UserFacts::stalled},
};

// A new BrowserProblem needs a row here: without one encodeRecord writes no "browser" member, and
// readFacts refuses the record.
constexpr std::pair<BrowserProblem, std::string_view> kBrowserProblems[] = {
    {BrowserProblem::kNone, "none"},
    {BrowserProblem::kRoot, "root"},
    {BrowserProblem::kWaylandNotSession, "wayland-not-session"},
    {BrowserProblem::kNoDisplay, "no-display"},
};

// The most sections a record may hold: one of each.
constexpr std::size_t kMostSections = 32;

json::string stringOf(std::string_view text) { return json::string(printable(text, true)); }

// Whether `object` holds exactly the members `keys`, no more.
bool hasExactly(const json::object& object, std::initializer_list<std::string_view> keys) {
  // Equal counts plus the presence of each key leave no room for an unknown member, provided that
  // `keys` has no repeats.
  return object.size() == keys.size() &&
         std::all_of(keys.begin(), keys.end(),
                     [&](std::string_view key) { return object.contains(key); });
}

// `text` as an IPv4 address in dotted decimal, written anew from its
// numbers; nothing when it is not one.
std::optional<std::string> ipv4(const json::value& value) {
  const json::string* text = value.if_string();
  in_addr address{};
  char written[INET_ADDRSTRLEN] = {};
  if (text == nullptr || ::inet_pton(AF_INET, text->c_str(), &address) != 1 ||
      ::inet_ntop(AF_INET, &address, written, sizeof written) == nullptr) {
    return std::nullopt;
  }
  return std::string(written);
}

bool readFacts(const json::value& value, UserFacts& facts) {
  const json::object* object = value.if_object();
  // The extra one is "browser", which is not in the table: 14 rows make 15 members. With the count
  // fixed and each name looked up below, an unknown member cannot slip in.
  if (object == nullptr || object->size() != std::size(kFactFields) + 1) return false;
  for (const FactField& field : kFactFields) {
    const json::value* member = object->if_contains(field.key);
    if (member == nullptr) return false;
    const bool read = std::visit(
        [&](auto pointer) {
          using Member = std::remove_cvref_t<decltype(facts.*pointer)>;
          if constexpr (std::is_same_v<Member, std::string>) {
            // A return in here leaves the lambda, not readFacts; `read` carries the result out.
            if (!member->is_string()) return false;
            facts.*pointer = printable(member->get_string(), false);
          } else if constexpr (std::is_same_v<Member, bool>) {
            if (!member->is_bool()) return false;
            facts.*pointer = member->get_bool();
          } else {
            // The parser gives int64 to whole numbers in that range. Thus 3 is taken, while -1,
            // 3.0 (a double) and 9223372036854775808 (a uint64) are refused.
            if (!member->is_int64() || member->get_int64() < 0) return false;
            facts.*pointer = static_cast<std::size_t>(member->get_int64());
          }
          return true;
        },
        field.member);
    if (!read) return false;
  }
  const json::value* browser = object->if_contains("browser");
  for (const auto& [problem, name] : kBrowserProblems) {
    if (browser != nullptr && browser->is_string() && browser->get_string() == name) {
      facts.browser = problem;
      return true;
    }
  }
  // Reached when "browser" is missing, is no string, or holds a name that the table lacks.
  return false;
}

bool readSections(const json::value& value, std::vector<Section>& sections) {
  const json::array* array = value.if_array();
  if (array == nullptr || array->size() > kMostSections) return false;
  for (const json::value& item : *array) {
    const json::object* object = item.if_object();
    if (object == nullptr || !hasExactly(*object, {"name", "text"})) return false;
    const json::string* name = object->at("name").if_string();
    const json::string* text = object->at("text").if_string();
    const std::optional<SectionId> id = name ? sectionNamed(*name) : std::nullopt;
    // A section may come once: a second one with the same id fails the whole record rather than
    // replacing the first.
    if (!id || text == nullptr ||
        std::any_of(sections.begin(), sections.end(),
                    [&](const Section& s) { return s.id == *id; })) {
      return false;
    }
    sections.push_back({*id, printable(*text, true)});
  }
  return true;
}

bool readHosts(const json::object& record, UserFindings& findings) {
  const json::array* heard = record.at("heard").if_array();
  if (heard == nullptr || heard->size() > kKeptSenders) return false;
  for (const json::value& host : *heard) {
    const std::optional<std::string> address = ipv4(host);
    if (!address) return false;
    findings.heard.push_back(*address);
  }
  const json::value& remembered = record.at("remembered_host");
  // An empty string is how encodeRecord writes that there is no remembered host, so it is accepted
  // before ipv4 would refuse it. In `heard` an empty string gets no such exception.
  if (remembered.is_string() && remembered.get_string().empty()) return true;
  const std::optional<std::string> address = ipv4(remembered);
  if (address) findings.remembered_host = *address;
  return address.has_value();
}

}  // namespace

std::string encodeRecord(const UserFindings& findings) {
  json::array sections;
  for (const Section& section : findings.sections) {
    sections.push_back(
        json::object{{"name", sectionName(section.id)}, {"text", stringOf(section.text)}});
  }
  json::object facts;
  for (const FactField& field : kFactFields) {
    std::visit(
        [&](auto pointer) {
          using Member = std::remove_cvref_t<decltype(findings.facts.*pointer)>;
          if constexpr (std::is_same_v<Member, std::string>) {
            facts[field.key] = stringOf(findings.facts.*pointer);
          } else if constexpr (std::is_same_v<Member, bool>) {
            facts[field.key] = findings.facts.*pointer;
          } else {
            facts[field.key] = static_cast<std::int64_t>(findings.facts.*pointer);
          }
        },
        field.member);
  }
  for (const auto& [problem, name] : kBrowserProblems) {
    if (problem == findings.facts.browser) facts["browser"] = name;
  }
  json::array heard;
  for (const std::string& host : findings.heard) heard.push_back(stringOf(host));
  return json::serialize(json::object{{"sections", std::move(sections)},
                                      {"facts", std::move(facts)},
                                      {"heard", std::move(heard)},
                                      {"remembered_host", stringOf(findings.remembered_host)}});
}

std::string encodeFailure(std::string_view why) {
  return json::serialize(json::object{{"failed", stringOf(why)}});
}

DecodedRecord decodeRecord(std::string_view bytes) {
  if (bytes.empty()) return {std::nullopt, "kết thúc mà không gửi kết quả nào"};
  // Checked before parsing, so the size of the input bounds the parser's work. The shift turns
  // bytes into MiB for the message: 1048576 >> 20 is 1.
  if (bytes.size() > kMaxRecordBytes) {
    return {std::nullopt,
            "kết quả gửi về lớn hơn " + std::to_string(kMaxRecordBytes >> 20) + " MiB, không đọc"};
  }
  json::parse_options options;
  // A record nests three deep at most (the object, its "sections" array, a section), so 8 leaves
  // room while stopping deeply nested input early.
  options.max_depth = 8;
  boost::system::error_code error;
  const json::value document = json::parse(bytes, error, {}, options);
  const json::object* record = document.if_object();
  // A failure record has "failed" as its sole member. If that is not a string, or other members
  // stand beside it, the shape check below refuses it.
  if (!error && record != nullptr && hasExactly(*record, {"failed"}) &&
      record->at("failed").is_string()) {
    return {std::nullopt, "báo lỗi: " + printable(record->at("failed").get_string(), false)};
  }
  UserFindings findings;
  // The order matters: `record` must be non-null and its members known to exist before at() is
  // called, since at() throws on a missing key.
  if (error || record == nullptr ||
      !hasExactly(*record, {"sections", "facts", "heard", "remembered_host"}) ||
      !readSections(record->at("sections"), findings.sections) ||
      !readFacts(record->at("facts"), findings.facts) || !readHosts(*record, findings)) {
    return {std::nullopt, "kết quả gửi về không đúng dạng, không đọc"};
  }
  return {std::move(findings), {}};
}

}  // namespace vorn::doctor
