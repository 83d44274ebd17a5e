#include "tools/doctor/firewall/nftables_conf.h"

#include <glob.h>

#include <vector>

#include "viewer/paths.h"

namespace vorn::doctor {
namespace {

// Files past this many, or larger than this, are not read: the service's
// own configuration is a file or a few.
constexpr std::size_t kMostFiles = 64;
constexpr std::size_t kLargestFile = 1 << 20;

// nft's words: runs of characters apart from blanks, line ends, braces and
// semicolons, which are words of their own; a quoted string is one word
// without its quotes; a comment runs to the end of its line.
std::vector<std::string> nftWords(std::string_view text) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '#') {
      at = text.find('\n', at);
      if (at == std::string_view::npos) break;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++at;
    } else if (c == '{' || c == '}' || c == ';') {
      result.emplace_back(1, c);
      ++at;
    } else if (c == '"') {
      const std::size_t end = text.find('"', at + 1);
      result.emplace_back(text.substr(at + 1, end == std::string_view::npos ? end : end - at - 1));
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      const std::size_t end = text.find_first_of(" \t\r\n{};#\"", at);
      result.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
      at = end == std::string_view::npos ? text.size() : end;
    }
  }
  return result;
}

bool isFamily(const std::string& word) {
  return word == "ip" || word == "ip6" || word == "inet" || word == "arp" || word == "bridge" ||
         word == "netdev";
}

std::vector<std::string> expanded(const std::string& pattern) {
  const std::string path = pattern.starts_with("/") || pattern.starts_with("./") ? pattern
                                                                                  : "/etc/" + pattern;
  glob_t found{};
  std::vector<std::string> paths;
  if (::glob(path.c_str(), 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
  }
  ::globfree(&found);
  return paths;
}

}  // namespace

std::set<std::pair<std::string, std::string>> declaredTables(std::string_view text,
                                                             std::set<std::string>* includes) {
  std::set<std::pair<std::string, std::string>> tables;
  const std::vector<std::string> words = nftWords(text);
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "include" && includes != nullptr) includes->insert(words[i + 1]);
    if (words[i] != "table") continue;
    // "delete table", "flush table", "list table" name a table, declare none.
    const std::string before = i > 0 ? words[i - 1] : "";
    if (before == "delete" || before == "destroy" || before == "flush" || before == "list" ||
        before == "reset") {
      continue;
    }
    const bool family = isFamily(words[i + 1]) && i + 2 < words.size() && words[i + 2] != "{";
    const std::string& name = words[i + (family ? 2 : 1)];
    if (name != "{" && name != ";" && name != "}") tables.emplace(family ? words[i + 1] : "ip", name);
  }
  return tables;
}

std::set<std::pair<std::string, std::string>> nftablesServiceTables(const std::string& path) {
  std::set<std::pair<std::string, std::string>> tables;
  std::vector<std::string> pending = {path};
  std::set<std::string> seen;
  while (!pending.empty() && seen.size() < kMostFiles) {
    const std::string file = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(file).second) continue;
    const FileRead read = readRegularFile(file, kLargestFile, ReadExtent::kWhole);
    if (read.state != FileRead::State::kRead) continue;
    std::set<std::string> includes;
    tables.merge(declaredTables(read.content, &includes));
    for (const std::string& include : includes) {
      for (std::string& found : expanded(include)) pending.push_back(std::move(found));
    }
  }
  return tables;
}

}  // namespace vorn::doctor
