// firewall_once set|rules|wide COUNT [host] | firewall_once nft [host]
//
// Judges the firewall once, as the doctor's firewall section does, and
// prints one line: the verdict, the seconds that the section took, and the
// peak memory of the process in KiB:
//
//   dropped 0.412345 23456
//
// `set COUNT` judges a listing of `nft -j list ruleset` made here: one set
// of COUNT addresses, none adjacent to the next (10.1.0.1, 10.1.0.3, ...),
// that the input chain drops. `rules COUNT` judges COUNT rules of one host
// each (10.2.0.1, 10.2.0.3, ...), each dropping its host. `wide COUNT`
// judges the set of 100,000 addresses followed by COUNT rules that each
// accept one port from the whole of 10.0.0.0/8. All are listed
// by a stand-in for nft that prints the listing, so that what is timed is
// the doctor's reading and walk, not nft's own listing. `nft` judges what
// the real nft on PATH lists (bench/firewall.sh loads its rule set in a
// network namespace of its own).
//
// The network judged is 10.0.0.0/8 on ws0, this machine 10.0.0.1: every
// address above lies in it. With `host`, the replies judged are those of
// one answering server, 10.0.0.2, outside the set and the rules.
// Exit status: 0 the section ran, 2 a usage or set-up error.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/peak_kib.h"
#include "tools/doctor/firewall/firewall.h"
#include "tools/doctor/firewall/listing_maker.h"

namespace {

using vorn::doctor::FirewallVerdict;

const char* verdictName(FirewallVerdict verdict) {
  switch (verdict) {
    case FirewallVerdict::kGetsIn: return "gets-in";
    case FirewallVerdict::kDropped: return "dropped";
    case FirewallVerdict::kCannotTell: return "cannot-tell";
    case FirewallVerdict::kNotRead: return "not-read";
  }
  return "?";
}

// A folder of its own with a stand-in `nft` that prints `listing`; its path.
std::string standInNft(const std::string& listing) {
  char folder[] = "/tmp/firewall_once.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return {};
  const std::string dir = folder;
  std::ofstream(dir + "/listing.json") << listing;
  std::ofstream(dir + "/nft") << "#!/bin/sh\nexec /bin/cat '" << dir << "/listing.json'\n";
  ::chmod((dir + "/nft").c_str(), 0755);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool real = !args.empty() && args[0] == "nft";
  const bool made = args.size() >= 2 && (args[0] == "set" || args[0] == "rules" || args[0] == "wide");
  const bool host = !args.empty() && args.back() == "host";
  if (!real && !made) {
    std::fputs("usage: firewall_once set|rules|wide COUNT [host] | firewall_once nft [host]\n", stderr);
    return 2;
  }
  vorn::doctor::Commands commands;
  std::string dir;
  if (made) {
    const long count = std::strtol(args[1].c_str(), nullptr, 10);
    if (count <= 0) return 2;
    const auto size = static_cast<std::size_t>(count);
    namespace listings = vorn::doctor::listings;
    const std::string listing = args[0] == "set"    ? listings::droppedSetListing(size)
                                : args[0] == "wide" ? listings::droppedSetListing(100000, size)
                                                    : listings::perHostRulesListing(size);
    dir = standInNft(listing);
    if (dir.empty()) return 2;
    commands.folders = {dir};
    ::setenv("PATH", "/nonexistent", 1);
  }
  vorn::doctor::FirewallSetup setup;
  setup.ip_tables_names = "/nonexistent";
  setup.nftables_conf = "/nonexistent";
  setup.as_root = true;
  const std::vector<vorn::DiscoveryNetwork> networks = {{"ws0", {10, 0, 0, 1}, {255, 0, 0, 0}}};
  const std::vector<std::string> answering =
      host ? std::vector<std::string>{"10.0.0.2"} : std::vector<std::string>{};

  const auto start = std::chrono::steady_clock::now();
  const vorn::doctor::FirewallFindings findings =
      vorn::doctor::firewallSection(commands, setup, networks, answering);
  const std::string text = vorn::doctor::renderFirewall(findings);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  std::printf("%s %.6f %ld\n", verdictName(findings.verdict), took.count(), peakKib());
  if (!dir.empty()) {
    std::remove((dir + "/nft").c_str());
    std::remove((dir + "/listing.json").c_str());
    ::rmdir(dir.c_str());
  }
  return 0;
}
