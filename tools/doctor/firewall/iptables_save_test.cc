// iptables-save's reader (iptables_save.h) and what its options mean to the
// walk (iptables_rules.h).
#include "tools/doctor/firewall/iptables_save.h"

#include <gtest/gtest.h>

#include "tools/doctor/firewall/iptables_rules.h"

namespace vorn::doctor {
namespace {

// iptables-save's lines, as the real iptables-nft-save wrote them: its
// quoting undone, each option with its module and negation.
TEST(IptablesSaveTest, ReadsTheSavedLines) {
  const std::string saved =
      "*filter\n"
      ":INPUT DROP [0:0]\n"
      ":discovery - [0:0]\n"
      "-A INPUT -m comment --comment \"say \\\"hi\\\" \\\\ there\" -j ACCEPT\n"
      "-A INPUT ! -s 10.0.0.0/8 -p udp -m multiport --sports 8201,9000:9100 -j LOG "
      "--log-prefix \"[a b] \"\n"
      "-A discovery -s 10.88.1.0/24 -p udp -m udp --sport 8201 -j ACCEPT\n"
      "COMMIT\n";
  const std::optional<IptablesSave> read = readIptablesSave(saved);
  ASSERT_TRUE(read.has_value());
  const IptablesTable* filter = read->find("filter");
  ASSERT_NE(filter, nullptr);
  const IptablesChain* input = filter->find("INPUT");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->policy, "DROP");
  ASSERT_EQ(input->rules.size(), 2u);
  ASSERT_EQ(input->rules[0].options.size(), 1u);
  EXPECT_EQ(input->rules[0].options[0].values, std::vector<std::string>{"say \"hi\" \\ there"});
  const IptablesRule& logged = input->rules[1];
  EXPECT_EQ(logged.target, "LOG");
  ASSERT_GE(logged.options.size(), 4u);
  EXPECT_TRUE(logged.options[0].negated);
  EXPECT_EQ(logged.options[0].name, "-s");
  EXPECT_EQ(logged.options[2].module, "multiport");
  EXPECT_EQ(logged.options[3].values, std::vector<std::string>{"[a b] "});
  EXPECT_EQ(filter->find("discovery")->rules.size(), 1u);

  // A line of another form is no saved rule set.
  for (const char* broken : {"-A INPUT -j ACCEPT\n", "*filter\n-A MISSING -j ACCEPT\n",
                             "*filter\n:INPUT ACCEPT [0:0]\n-A INPUT -s\n"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(readIptablesSave(broken).has_value());
  }

  // The live rules hold more than a file that lacks a rule or a chain.
  const std::optional<IptablesSave> same = readIptablesSave(saved);
  EXPECT_FALSE(holdsMore(*read, *same));
  const std::optional<IptablesSave> less =
      readIptablesSave("*filter\n:INPUT DROP [0:0]\n-A INPUT -m comment --comment \"say \\\"hi\\\" "
                       "\\\\ there\" -j ACCEPT\nCOMMIT\n");
  ASSERT_TRUE(less.has_value());
  EXPECT_TRUE(holdsMore(*read, *less));
  EXPECT_FALSE(holdsMore(*less, *read));
}

// A quoted word is a value whatever it reads: a comment "!" negates
// nothing, a comment "-j" starts no target.
TEST(IptablesSaveTest, QuotedWordsStayValues) {
  EXPECT_EQ(iptablesWords("-m comment --comment \"!\" ! --sport 1"),
            (std::vector<IptablesWord>{{"-m", false}, {"comment", false}, {"--comment", false},
                                       {"!", true}, {"!", false}, {"--sport", false}, {"1", false}}));
  const std::optional<IptablesSave> read = readIptablesSave(
      "*filter\n:INPUT DROP [0:0]\n"
      "-A INPUT -p udp -m comment --comment \"!\" -m multiport --sports 8201 -j ACCEPT\n"
      "-A INPUT -m comment --comment \"-j DROP\" -j ACCEPT\n"
      "-A INPUT -p udp -m multiport ! --sports 8201 -j DROP\nCOMMIT\n");
  ASSERT_TRUE(read.has_value());
  const IptablesChain& input = read->tables[0].chains[0];
  ASSERT_EQ(input.rules.size(), 3u);
  const IptablesRule& bang = input.rules[0];
  ASSERT_EQ(bang.options.size(), 3u);
  EXPECT_EQ(bang.options[1].values, std::vector<std::string>{"!"});
  EXPECT_FALSE(bang.options[2].negated);
  EXPECT_EQ(bang.target, "ACCEPT");
  EXPECT_EQ(input.rules[1].options[0].values, std::vector<std::string>{"-j DROP"});
  EXPECT_EQ(input.rules[1].target, "ACCEPT");
  EXPECT_TRUE(input.rules[2].options[1].negated);
}

// A target that names a chain of the table is a jump to it, whatever its
// case; a word in capitals that is neither a chain nor a target the model
// knows is one it cannot follow.
TEST(IptablesSaveTest, ATargetNamingAChainIsAJump) {
  const std::optional<IptablesSave> read = readIptablesSave(
      "*filter\n:INPUT DROP [0:0]\n:ALLOW - [0:0]\n:lan - [0:0]\n"
      "-A INPUT -j ALLOW\n-A INPUT -g lan\n-A INPUT -j TPROXY --on-port 1\n-A INPUT -j LOG\nCOMMIT\n");
  ASSERT_TRUE(read.has_value());
  const std::vector<Chain> chains = iptablesChains(*read, RuleSource::kIptablesLegacy);
  ASSERT_EQ(chains.size(), 3u);
  const std::vector<Rule>& rules = chains[0].rules;
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].action, Action::kJump);
  EXPECT_EQ(rules[0].target, "ALLOW");
  EXPECT_EQ(rules[1].action, Action::kGoto);
  EXPECT_EQ(rules[2].action, Action::kUnknown);
  EXPECT_EQ(rules[2].why, "đích TPROXY không được mô hình hóa");
  EXPECT_EQ(rules[3].action, Action::kNone);
  EXPECT_TRUE(chains[0].base);
  EXPECT_EQ(chains[0].policy, "drop");
}

}  // namespace
}  // namespace vorn::doctor
