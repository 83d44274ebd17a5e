// The nft reader and the walk on listings made in the test (not through
// nft, whose own listing time the doctor's command limit bounds): rule sets
// as large as ban tools keep them, judged within bounds of time and memory,
// and hostile ones, each with a bounded answer.
#include "tools/doctor/firewall/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

#include "testing/emulator.h"
#include "tools/doctor/firewall/judge.h"
#include "tools/doctor/firewall/listing_maker.h"
#include "tools/doctor/firewall/nft_reader.h"
#include "viewer/platform_other/process.h"

namespace vorn::doctor {
namespace {

using namespace listings;

constexpr std::uint32_t kNetwork = 10u << 24;  // 10.0.0.0/8, this machine 10.0.0.1

PacketClass repliesFrom(NumberSet sources) {
  PacketClass packet;
  packet.sources = std::move(sources);
  packet.ports = NumberSet::of(32768, 60999);
  packet.destination = kNetwork + 1;
  packet.interface = "ws0";
  return packet;
}
PacketClass networkReplies() { return repliesFrom(NumberSet::of(kNetwork, kNetwork | 0xffffff)); }
PacketClass hostReplies(std::uint32_t host) { return repliesFrom(NumberSet::of(host, host)); }

std::string sourceIs(const std::string& right) {
  return "{\"match\": {\"op\": \"==\", \"left\": {\"payload\": {\"protocol\": \"ip\", \"field\": "
         "\"saddr\"}}, \"right\": " + right + "}}";
}

// `seconds` for a release build on a small machine; more under
// AddressSanitizer (a build without optimisation) and under emulation.
std::chrono::seconds generous(int seconds) {
#if defined(__SANITIZE_ADDRESS__)
  seconds *= 6;
#endif
  return std::chrono::seconds(testing::underEmulator() ? 5 * seconds : seconds);
}

struct Judged {
  std::optional<Ruleset> rules;
  WalkResult result;
  std::chrono::duration<double> took{};
};
Judged readAndWalk(const std::string& listing, const PacketClass& packet) {
  Judged judged;
  const auto start = std::chrono::steady_clock::now();
  judged.rules = readNftRuleset(listing, {});
  if (judged.rules) judged.result = walk(*judged.rules, packet);
  judged.took = std::chrono::steady_clock::now() - start;
  return judged;
}

// A set of 100,000 addresses none adjacent to the next, and 20,000 rules of
// one host each, in the network judged: the parts of the class that they
// drop make one end each, named by the set's rule, or by the first of the
// 20,000 with the count of the others. One host against them is a lookup,
// and so is a rule after the set whose source match spans the whole of what
// the set left (2,000 of them, each accepting one port).
TEST(FirewallWalkTest, LargeRuleSetsAreJudgedInBoundedTime) {
  const std::string set = droppedSetListing(100000);
  const std::string wide = droppedSetListing(100000, 2000);
  const std::string rules = perHostRulesListing(20000);
  const struct {
    const char* name;
    const std::string& listing;
    PacketClass packet;
    WalkVerdict verdict;
    std::size_t dropping_rules;  // the rules that drop a part
    std::size_t dropped_spans;   // the spans of sources that they drop
  } cases[] = {
      {"set, the whole network", set, networkReplies(), WalkVerdict::kDropped, 1, 100000},
      {"set, a host outside it", set, hostReplies(kNetwork + 2), WalkVerdict::kGetsIn, 0, 0},
      {"set, a host in it", set, hostReplies((10u << 24) | (1u << 16) | 1), WalkVerdict::kDropped, 1, 1},
      {"set, then 2,000 wide-source rules", wide, networkReplies(), WalkVerdict::kDropped, 1, 100000},
      {"rules, the whole network", rules, networkReplies(), WalkVerdict::kDropped, 20000, 20000},
      {"rules, a host outside them", rules, hostReplies(kNetwork + 2), WalkVerdict::kGetsIn, 0, 0},
      {"rules, the second one's host", rules, hostReplies((10u << 24) | (2u << 16) | 3),
       WalkVerdict::kDropped, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Judged judged = readAndWalk(c.listing, c.packet);
    ASSERT_TRUE(judged.rules.has_value());
    EXPECT_LT(judged.took, generous(10));
    EXPECT_EQ(judged.result.verdict, c.verdict);
    ASSERT_EQ(judged.result.drops.size(), c.dropping_rules > 0 ? 1u : 0u);
    if (c.dropping_rules == 0) continue;
    const Drop& drop = judged.result.drops.front();
    EXPECT_EQ(drop.rules.size() + drop.more_rules, c.dropping_rules);
    ASSERT_EQ(drop.parts.size(), 1u);
    EXPECT_EQ(drop.parts.front().sources.spanCount(), c.dropped_spans);
    EXPECT_EQ(drop.parts.front().ports, c.packet.ports);
  }
}

// The peak memory of judging each large rule set, in a process of its own
// (bench/firewall_once, the whole firewall section with a stand-in for nft
// that lists it), stays within a few times its listing's size of a small
// one's: it grows with the rule set, not with the square of its rules.
TEST(FirewallWalkTest, LargeRuleSetsKeepPeakMemoryNearASmallOnes) {
  if (testing::underEmulator()) {
    GTEST_SKIP() << "under emulation the peak memory measured would be the emulator's; the build "
                    "for this machine measures it";
  }
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's redzones, and the freed blocks in its quarantine.
  constexpr long kMostRiseKib = 768 * 1024;
#else
  constexpr long kMostRiseKib = 128 * 1024;
#endif
  const auto peak = [](const std::vector<std::string>& args, const char* verdict) {
    std::vector<std::string> argv = {VORN_FIREWALL_ONCE};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult run = runAndCapture(VORN_FIREWALL_ONCE, argv);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    std::istringstream line(run.output);
    std::string said;
    double seconds = 0;
    long kib = -1;
    line >> said >> seconds >> kib;
    EXPECT_EQ(said, verdict) << run.output;
    return kib;
  };
  const long small = peak({"set", "10"}, "dropped");
  for (const auto& args : {std::vector<std::string>{"set", "100000"}, std::vector<std::string>{"rules", "20000"}}) {
    SCOPED_TRACE(args[0]);
    const long large = peak(args, "dropped");
    std::printf("peak of %s %s: %ld KiB, of a small one %ld KiB\n", args[0].c_str(), args[1].c_str(), large,
                small);
    EXPECT_LT(large - small, kMostRiseKib);
  }
}

// Listings that no kernel holds, or that the walk cannot follow: each ends
// in "cannot tell" with its reason, in bounded time.
TEST(FirewallWalkTest, HostileListingsGetBoundedAnswers) {
  const auto listing = [](const std::vector<std::string>& items) {
    NftListing made;
    made.add(table("inet", "filter"));
    for (const std::string& item : items) made.add(item);
    return made.text();
  };
  const std::string input = "inet filter";
  const auto to = [](const char* verdict, const char* chain) {
    return "[{\"" + std::string(verdict) + "\": {\"target\": \"" + chain + "\"}}]";
  };
  // 300 parts that differ in both sources and ports, each left to walk on.
  std::vector<std::string> splits = {baseChain(input, "input", "input", 0, "accept")};
  for (std::uint32_t i = 0; i < 300; ++i) {
    splits.push_back(rule(input, "input",
                          "[" + sourceIs("\"" + dottedAddress(kNetwork + 2 * i + 9) + "\"") +
                              ", {\"match\": {\"op\": \"==\", \"left\": {\"payload\": {\"protocol\": "
                              "\"udp\", \"field\": \"dport\"}}, \"right\": " + std::to_string(40000 + 2 * i) +
                              "}}, {\"drop\": null}]"));
  }
  // Fifteen chains, each jumping three times to the next: 3^14 walks of
  // the last.
  std::vector<std::string> fan = {baseChain(input, "input", "input", 0, "accept"),
                                  rule(input, "input", to("jump", "c0"))};
  for (int i = 0; i < 15; ++i) {
    const std::string name = "c" + std::to_string(i);
    fan.push_back(chain(input, name));
    if (i == 14) continue;
    for (int j = 0; j < 3; ++j) fan.push_back(rule(input, name, to("jump", ("c" + std::to_string(i + 1)).c_str())));
  }
  // A set of 100,000, then 2,000 rules whose source match takes part of
  // what the set left (the part beside the set's addresses and the part
  // with them), each jumping to a chain that sends it back: each rule
  // splits those remains again.
  std::vector<std::string> resplit = {set(input, "banned", spreadAddresses(100000)),
                                      baseChain(input, "input", "input", 0, "accept"), chain(input, "back"),
                                      rule(input, "input", "[" + sourceIs("\"@banned\"") + ", {\"drop\": null}]")};
  for (int i = 0; i < 2000; ++i) {
    resplit.push_back(rule(input, "input",
                           "[" + sourceIs("{\"prefix\": {\"addr\": \"10.0.0.0\", \"len\": 9}}") +
                               ", {\"jump\": {\"target\": \"back\"}}]"));
  }
  const struct {
    const char* name;
    std::string listing;
    std::string why;
  } cases[] = {
      {"goto loop",
       listing({baseChain(input, "input", "input", 0, "accept"), chain(input, "a"), chain(input, "b"),
                rule(input, "input", to("goto", "a")), rule(input, "a", to("goto", "b")),
                rule(input, "b", to("goto", "a"))}),
       "các chuỗi nhảy vòng qua a"},
      {"a chain that jumps to itself",
       listing({baseChain(input, "input", "input", 0, "accept"), chain(input, "a"),
                rule(input, "input", to("jump", "a")), rule(input, "a", to("jump", "a"))}),
       "các chuỗi nhảy vòng qua a"},
      {"a jump to a missing chain",
       listing({baseChain(input, "input", "input", 0, "accept"), rule(input, "input", to("jump", "nowhere"))}),
       "không có chuỗi nowhere để nhảy tới"},
      {"a set that names itself",
       listing({set(input, "s", "[\"@s\"]"), baseChain(input, "input", "input", 0, "accept"),
                rule(input, "input", "[" + sourceIs("\"@s\"") + ", {\"drop\": null}]")}),
       "ip saddr @s: không đọc được giá trị"},
      {"more live branches than the budget", listing(splits), "quá nhiều nhánh để xét"},
      {"more steps than the budget", listing(fan), "quá nhiều bước để xét"},
      {"what a large set left, split again and again", listing(resplit), "quá nhiều bước để xét"},
      {"a statement that the model does not know",
       listing({baseChain(input, "input", "input", 0, "accept"),
                rule(input, "input", "[{\"dup\": {\"addr\": \"10.9.9.9\"}}, {\"drop\": null}]")}),
       "câu lệnh dup chưa được mô hình hóa"},
      {"an expression that the model does not know",
       listing({baseChain(input, "input", "input", 0, "drop"),
                rule(input, "input",
                     "[{\"match\": {\"op\": \"==\", \"left\": {\"osf\": {\"key\": \"name\"}}, \"right\": "
                     "\"Linux\"}}, {\"accept\": null}]")}),
       "osf"},
      {"a statement of no known shape",
       listing({baseChain(input, "input", "input", 0, "accept"),
                rule(input, "input", "[{\"a\": 1, \"b\": 2}, {\"drop\": null}]")}),
       "câu lệnh không đọc được"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Judged judged = readAndWalk(c.listing, networkReplies());
    ASSERT_TRUE(judged.rules.has_value());
    EXPECT_LT(judged.took, generous(10));
    EXPECT_EQ(judged.result.verdict, WalkVerdict::kCannotTell);
    EXPECT_TRUE(std::any_of(judged.result.undecided.begin(), judged.result.undecided.end(),
                            [&](const Undecided& u) { return u.why.find(c.why) != std::string::npos; }))
        << c.why << ", not among: " << [&] {
             std::string whys;
             for (const Undecided& u : judged.result.undecided) whys += u.why + "; ";
             return whys;
           }();
  }
  // Documents that are not nft's, and listings with a rule that cannot be
  // placed, which a reader that passed it over would judge without it.
  const std::string base = baseChain(input, "input", "input", 0, "accept");
  const std::string drops = "[{\"drop\": null}]";
  const std::string others[] = {
      "", "not json", "[1, 2]", "{\"nftables\": 1}", "{\"other\": []}",
      listing({base, rule(input, "elsewhere", drops)}),
      listing({rule(input, "input", drops), base}),
      listing({base, "{\"rule\": {\"family\": \"inet\", \"table\": \"filter\", \"chain\": \"input\"}}"}),
      listing({base, rule(input, "input", "{\"drop\": null}")}),
      listing({base, "{\"rule\": [1]}"}),
  };
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(readNftRuleset(other, {}).has_value());
  }
}

// A chain on the replies' way that the walk does not walk leaves the
// verdict undecided only where it could drop them: a nat chain that
// translates TCP alone (a container host's) changes nothing; one that drops
// the replies makes "cannot tell", named, unless the walk drops them
// already.
TEST(FirewallJudgeTest, AChainOutsideTheWalkCountsWhereItCouldDrop) {
  const std::string nat = "ip nat";
  const std::string filter = "inet filter";
  const std::string translate =
      rule(nat, "prerouting",
           "[{\"match\": {\"op\": \"==\", \"left\": {\"payload\": {\"protocol\": \"tcp\", \"field\": "
           "\"dport\"}}, \"right\": 8080}}, {\"dnat\": {\"addr\": \"10.9.9.9\"}}]");
  const std::string drop = rule(nat, "prerouting", "[" + sourceIs("\"10.0.0.0/8\"") + ", {\"drop\": null}]");
  const auto listing = [&](const std::vector<std::string>& rules, const std::string& policy) {
    NftListing made;
    made.add(table("ip", "nat"));
    made.add(baseChain(nat, "prerouting", "prerouting", -100, "accept", "nat"));
    made.add(table("inet", "filter"));
    made.add(baseChain(filter, "input", "input", 0, policy));
    for (const std::string& one : rules) made.add(one);
    return made.text();
  };
  const struct {
    const char* name;
    std::string listing;
    FirewallVerdict verdict;
  } cases[] = {
      {"translating TCP alone", listing({translate}, "accept"), FirewallVerdict::kGetsIn},
      {"dropping the replies", listing({translate, drop}, "accept"), FirewallVerdict::kCannotTell},
      {"dropping them after a walk that drops", listing({drop}, "drop"), FirewallVerdict::kDropped},
  };
  JudgedNetwork judged{.prefix = "10.0.0.0/8", .packet = networkReplies()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Ruleset> rules = readNftRuleset(c.listing, {});
    ASSERT_TRUE(rules.has_value());
    const NetworkVerdict verdict = judgeNetwork(*rules, judged);
    EXPECT_EQ(verdict.verdict, c.verdict);
    if (c.verdict == FirewallVerdict::kCannotTell) {
      ASSERT_FALSE(verdict.undecided.empty());
      EXPECT_EQ(verdict.undecided.back().chain, "ip nat prerouting");
      EXPECT_NE(verdict.undecided.back().why.find("chuỗi nat nằm ngoài phần được xét"), std::string::npos);
    }
    if (c.verdict == FirewallVerdict::kDropped) {
      EXPECT_EQ(verdict.outside, std::vector<std::string>{"ip nat prerouting"});
    }
  }
}

// 2,000 nat chains on the replies' way, each jumping to one chain that
// drops a set of 100,000: each is walked alone, and all of them together
// spend no more than one bounded budget.
TEST(FirewallJudgeTest, ManyChainsOutsideTheWalkShareOneBudget) {
  const std::string nat = "ip nat";
  NftListing listing;
  listing.add(table("ip", "nat"));
  listing.add(set(nat, "banned", spreadAddresses(100000)));
  listing.add(chain(nat, "banlist"));
  for (int i = 0; i < 2000; ++i) {
    listing.add(baseChain(nat, "pre" + std::to_string(i), "prerouting", -100, "accept", "nat"));
  }
  listing.add(rule(nat, "banlist", "[" + sourceIs("\"@banned\"") + ", {\"drop\": null}]"));
  for (int i = 0; i < 2000; ++i) {
    listing.add(rule(nat, "pre" + std::to_string(i), "[{\"jump\": {\"target\": \"banlist\"}}]"));
  }
  listing.add(table("inet", "filter"));
  listing.add(baseChain("inet filter", "input", "input", 0, "accept"));
  const auto start = std::chrono::steady_clock::now();
  const std::optional<Ruleset> rules = readNftRuleset(listing.text(), {});
  ASSERT_TRUE(rules.has_value());
  const NetworkVerdict verdict =
      judgeNetwork(*rules, {.prefix = "10.0.0.0/8", .packet = networkReplies()});
  EXPECT_LT(std::chrono::steady_clock::now() - start, generous(10));
  EXPECT_EQ(verdict.verdict, FirewallVerdict::kCannotTell);
  ASSERT_FALSE(verdict.undecided.empty());
  EXPECT_EQ(verdict.undecided.front().chain, "ip nat banlist");
}

}  // namespace
}  // namespace vorn::doctor
