// The report's conclusion: the launcher's own decision over what the
// sections found, and the causes that stand between the launcher and its
// dashboard, each with its next step.
#ifndef TOOLS_DOCTOR_CONCLUSION_H_
#define TOOLS_DOCTOR_CONCLUSION_H_

#include <cstddef>
#include <string>
#include <vector>

#include "tools/doctor/browser.h"
#include "tools/doctor/firewall.h"

namespace vorn::doctor {

// What the user's sections found: the launcher as the described user runs
// it. Under sudo these come from the user side, and every text in them is
// shown, never opened or run.
struct UserFacts {
  std::string settings_path;  // the file that gave the remembered address; empty: none
  bool settings_preset = false;  // that file is an administrator's preset, never written
  std::string remembered;        // that address, normalised
  bool remembered_passes = false;
  bool settings_writable = false;  // the described user may write settings_path
  // The preset tried after a failing own address: its file, its address
  // (normalised) and whether it passed; the path is empty when none was tried.
  std::string preset_path;
  std::string preset_address;
  bool preset_passes = false;
  std::string user;   // the described user, for the text
  std::string found;  // the server that the launcher would use; empty: it would ask
  bool discovery_sent = false;
  std::size_t replies = 0;   // datagrams read in discovery
  std::size_t accepted = 0;  // acceptable replies among them
  std::string stalled;       // the server whose probe outlasted the window
  BrowserProblem browser = BrowserProblem::kNone;
};

// What the conclusion is drawn from: the user's facts and the firewall's
// verdict, which is the root side's.
struct ConclusionInput : UserFacts {
  FirewallVerdict firewall = FirewallVerdict::kNotRead;
  bool firewall_needs_root = false;  // kNotRead for want of root
  std::string sudo_command;          // the command that runs this report with sudo
  // Under sudo, why the user side gave nothing ("không trả lời trong 30
  // giây"); the facts above are then unknown. Empty: they are known.
  std::string missing;
};

// What stands between the launcher and its dashboard, each with its own
// next step.
enum class Cause {
  kDeadSettingsFile,       // the remembered address fails, and its file stays as it is
  kDeadPreset,             // the preset's address fails too, and nothing else is found
  kNothingSent,            // no discovery request went out
  kStalledAnnouncer,       // a server's probe held the discovery window up
  kAnnouncedButUnhealthy,  // servers answered discovery but failed the health probe
  kFirewallDrops,          // this machine's firewall drops the replies
  kFirewallUndecided,      // its rules were read but could not be decided
  kFirewallNotRead,        // its rules could not be read (no root)
  kNoReply,                // no acceptable reply came: the server side
  kBrowserAsRoot,
  kBrowserWaylandNotSession,
  kBrowserNoDisplay,
  kUserPartMissing,        // under sudo, the user side gave nothing
};

struct NextStep {
  Cause cause;
  std::string text;
};

struct Conclusion {
  std::string text;  // the section, heading included
  int status = 1;    // 0 when the launcher would find a server
  std::vector<NextStep> steps;
};

// The causes that `input` shows, in the order in which they are best dealt
// with, each with its next step, and the section that says so. Without the
// user's facts (`missing`) it concludes nothing about the launcher: status 1,
// with the firewall's cause where it drops or is undecided.
Conclusion conclude(const ConclusionInput& input);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_CONCLUSION_H_
