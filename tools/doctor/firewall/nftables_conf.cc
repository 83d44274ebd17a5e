#include "tools/doctor/firewall/nftables_conf.h"

#include <glob.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "viewer/paths.h"

namespace vorn::doctor {
namespace {

// Files past this many, or larger than this, are not read: the service's
// own configuration is a file or a few.
constexpr std::size_t kMostFiles = 64;
constexpr std::size_t kLargestFile = 1 << 20;

// A word of nft's language; a quoted one is a value, never a keyword.
struct NftWord {
  std::string text;
  bool quoted = false;
  bool is(std::string_view keyword) const { return !quoted && text == keyword; }
};

// nft's words: runs of characters apart from blanks, line ends, braces and
// semicolons, which are words of their own; a quoted string is one word
// without its quotes; a comment runs to the end of its line.
std::vector<NftWord> nftWords(std::string_view text) {
  std::vector<NftWord> result;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '#') {
      at = text.find('\n', at);
      if (at == std::string_view::npos) break;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++at;
    } else if (c == '{' || c == '}' || c == ';') {
      result.push_back({std::string(1, c)});
      ++at;
    } else if (c == '"') {
      const std::size_t end = text.find('"', at + 1);
      result.push_back({std::string(text.substr(at + 1, end == std::string_view::npos ? end : end - at - 1)), true});
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      const std::size_t end = text.find_first_of(" \t\r\n{};#\"", at);
      result.push_back({std::string(text.substr(at, end == std::string_view::npos ? end : end - at))});
      at = end == std::string_view::npos ? text.size() : end;
    }
  }
  return result;
}

bool isFamily(const NftWord& word) {
  return word.is("ip") || word.is("ip6") || word.is("inet") || word.is("arp") || word.is("bridge") ||
         word.is("netdev");
}

// Whether the keyword at `i` ("table", "chain") declares: "delete table",
// "flush chain", "list table" name one and declare none.
bool declaring(const std::vector<NftWord>& words, std::size_t i) {
  if (i == 0) return true;
  const NftWord& before = words[i - 1];
  return !(before.is("delete") || before.is("destroy") || before.is("flush") || before.is("list") ||
           before.is("reset"));
}

// What a keyword at `i` names: a family (ip when none is written), then
// `count` names; and the index of the word after them. Nothing where the
// names are not there.
struct Named {
  std::vector<std::string> names;
  std::size_t next = 0;
};
std::optional<Named> namesAfter(const std::vector<NftWord>& words, std::size_t i, std::size_t count) {
  Named named{{"ip"}, i + 1};
  std::size_t& at = named.next;
  if (at < words.size() && isFamily(words[at]) && at + count < words.size() && !words[at + 1].is("{")) {
    named.names[0] = words[at++].text;
  }
  for (std::size_t n = 0; n < count; ++n, ++at) {
    if (at >= words.size() || words[at].is("{") || words[at].is("}") || words[at].is(";")) return std::nullopt;
    named.names.push_back(words[at].text);
  }
  return named;
}

std::vector<std::string> expanded(const std::string& pattern) {
  std::string path = "/etc/" + pattern;
  if (pattern.starts_with("/")) {
    path = pattern;
  } else if (pattern.starts_with("./") || pattern.starts_with("../")) {
    path = std::filesystem::path("/" + pattern).lexically_normal().string();
  }
  glob_t found{};
  std::vector<std::string> paths;
  if (::glob(path.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return paths;
}

}  // namespace

std::string ServiceTables::fileOf(const std::string& family, const std::string& table,
                                  const std::string& name) const {
  if (const auto chain = chains.find(family + " " + table + " " + name); chain != chains.end()) {
    return chain->second;
  }
  const auto found = tables.find({family, table});
  return found == tables.end() ? std::string() : found->second;
}

void ServiceTables::merge(const ServiceTables& other) {
  tables.insert(other.tables.begin(), other.tables.end());
  chains.insert(other.chains.begin(), other.chains.end());
}

ServiceTables declaredTables(std::string_view text, const std::string& file,
                             std::vector<std::string>* includes) {
  ServiceTables declared;
  const std::vector<NftWord> words = nftWords(text);
  std::size_t depth = 0;
  std::optional<std::pair<std::string, std::string>> open;  // the table whose block this is
  std::size_t open_depth = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const NftWord& word = words[i];
    if (word.is("{")) ++depth;
    if (word.is("}") && depth > 0 && --depth < open_depth) open.reset();
    if (word.is("include") && includes != nullptr && i + 1 < words.size()) includes->push_back(words[i + 1].text);
    if (word.is("table") && declaring(words, i)) {
      const std::optional<Named> table = namesAfter(words, i, 1);
      if (!table) continue;
      const std::pair family_name(table->names[0], table->names[1]);
      declared.tables.try_emplace(family_name, file);
      if (table->next < words.size() && words[table->next].is("{")) {
        open = family_name;
        open_depth = depth + 1;
      }
    } else if (word.is("chain") && declaring(words, i)) {
      if (open && depth == open_depth && i + 1 < words.size()) {
        declared.chains.try_emplace(open->first + " " + open->second + " " + words[i + 1].text, file);
      } else if (const std::optional<Named> chain = namesAfter(words, i, 2); chain && !open) {
        const std::vector<std::string>& n = chain->names;
        declared.chains.try_emplace(n[0] + " " + n[1] + " " + n[2], file);
      }
    }
  }
  return declared;
}

ServiceTables nftablesServiceTables(const std::string& path) {
  ServiceTables tables;
  std::vector<std::string> pending = {path};  // the next file last
  std::set<std::string> seen;
  while (!pending.empty() && seen.size() < kMostFiles) {
    const std::string file = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(file).second) continue;
    const FileRead read = readRegularFile(file, kLargestFile, ReadExtent::kWhole);
    if (read.state != FileRead::State::kRead) continue;
    std::vector<std::string> includes;
    tables.merge(declaredTables(read.content, file, &includes));
    // Loaded where they stand, each include's files in the shell's order.
    std::vector<std::string> next;
    for (const std::string& include : includes) {
      for (std::string& found : expanded(include)) next.push_back(std::move(found));
    }
    pending.insert(pending.end(), next.rbegin(), next.rend());
  }
  return tables;
}

}  // namespace vorn::doctor
