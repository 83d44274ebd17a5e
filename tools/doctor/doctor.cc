#include "tools/doctor/doctor.h"

#include "tools/doctor/conclusion.h"
#include "tools/doctor/report.h"
#include "tools/doctor/split.h"
#include "tools/doctor/user_side.h"
#include "viewer/discovery.h"
#include "viewer/platform_other/process.h"

namespace vorn::doctor {
namespace {

// A word for a shell: as it is when it holds nothing the shell reads,
// else in single quotes.
std::string shellWord(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789/._-+=:,@") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command that runs this report again with sudo.
std::string sudoCommand(const Options& options) {
  const std::string own = programPath();
  std::string command = "sudo " + shellWord(own.empty() ? "vorn-viewer-doctor" : own);
  if (!options.launcher.empty()) command += " --launcher " + shellWord(options.launcher);
  return command;
}

// The report as it is written: the user's sections as they come, the
// firewall after discovery (or last, where no discovery came), the
// conclusion at the end. Everything is printed as printable text, whoever
// wrote it.
class Report {
 public:
  Report(const Options& options, std::FILE* out)
      : options_(options), out_(out), sudo_command_(sudoCommand(options)) {}

  void print(const std::string& text) {
    std::fputs(printable(text, true).c_str(), out_);
    std::fputs("\n", out_);
    std::fflush(out_);
  }

  void section(const Section& section, const UserFindings& found) {
    print(section.text);
    if (section.id == SectionId::kDiscovery) firewall(answeringHosts(found));
  }

  // The firewall's section, judged once: for the replies of `hosts` where
  // they lie in a network, else of each network. The networks are this
  // process's own reading of the kernel's interfaces.
  void firewall(const std::vector<std::string>& hosts) {
    if (firewall_) return;
    FirewallSetup setup = options_.firewall;
    setup.rerun_as_root = sudo_command_;
    firewall_ = firewallSection(options_.commands, setup, discoveryNetworksOf(listInterfaces()),
                                hosts);
    print(renderFirewall(*firewall_));
  }

  int conclude(ConclusionInput input) {
    firewall({});
    input.firewall = firewall_->verdict;
    input.firewall_needs_root = !firewall_->rerun_as_root.empty();
    input.sudo_command = sudo_command_;
    const Conclusion conclusion = doctor::conclude(input);
    std::fputs(printable(conclusion.text, true).c_str(), out_);
    std::fflush(out_);
    return conclusion.status;
  }

 private:
  const Options& options_;
  std::FILE* out_;
  std::string sudo_command_;
  std::optional<FirewallFindings> firewall_;
};

// The root side of a run for `user`: the user side's sections, or what is
// missing, then the firewall and the conclusion.
int runForUser(const Options& options, const CallingUser& user, Report& report) {
  const UserSideOutcome side = runUserSide(user, {options.program, options.launcher, options.places});
  ConclusionInput input;
  if (side.findings) {
    for (const Section& section : side.findings->sections) report.section(section, *side.findings);
    static_cast<UserFacts&>(input) = side.findings->facts;
    return report.conclude(input);
  }
  report.print("== Người dùng ==\nChạy với quyền root cho người đã gọi sudo: " + user.name +
               " (uid " + std::to_string(user.uid) + "). Phần chạy với quyền của người này (cài "
               "đặt, proxy, mạng, dò tìm, trình duyệt, màn hình và kiosk) không có kết quả: " +
               side.missing + ".\n");
  input.user = user.name;
  input.missing = side.missing;
  return report.conclude(input);
}

}  // namespace

int runDoctor(const Options& options, std::FILE* out) {
  Report report(options, out);
  report.print("VORN Viewer — chẩn đoán (vorn-viewer-doctor)\n"
               "Như trình khởi chạy, chương trình này gửi yêu cầu dò tìm (broadcast) trong mạng "
               "nội bộ.\n");
  const CallerLookup caller = callingUser();
  if (caller.user) return runForUser(options, *caller.user, report);
  const UserSideSetup setup{options.launcher, options.wait, options.commands, false, caller.problem};
  const UserFindings findings = runUserSections(
      setup, [&](const Section& section, const UserFindings& found) { report.section(section, found); });
  ConclusionInput input;
  static_cast<UserFacts&>(input) = findings.facts;
  return report.conclude(input);
}

}  // namespace vorn::doctor
