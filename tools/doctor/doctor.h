// vorn-viewer-doctor: explains why the launcher does or does not find its
// server. It runs the launcher's own settings lookup, interface list,
// discovery exchange, health probe and program lookup, and reports what
// each of them sees, in Vietnamese like the launcher. Each section of the
// report is a unit of its own beside this one (settings, network, firewall,
// discovery, browser); report.h holds the texts that they share.
//
// Like the launcher, it broadcasts the discovery request on every IPv4
// network of the machine.
#ifndef TOOLS_DOCTOR_DOCTOR_H_
#define TOOLS_DOCTOR_DOCTOR_H_

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/doctor/browser.h"
#include "tools/doctor/commands.h"
#include "tools/doctor/firewall/firewall.h"
#include "viewer/launch.h"

namespace vorn::doctor {

struct Options {
  // The launcher's program file, whose folder holds the first settings
  // location. Empty: "vorn-viewer" beside this program, else on PATH.
  std::string launcher;
  std::chrono::milliseconds wait = kDiscoveryWait;
  Commands commands;
  FirewallSetup firewall;
};

// What the conclusion is drawn from: what the sections found.
struct ConclusionInput {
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
  std::string user;                // the described user, for the text
  std::string found;  // the server that the launcher would use; empty: it would ask
  bool discovery_sent = false;
  std::size_t replies = 0;   // datagrams read in discovery
  std::size_t accepted = 0;  // acceptable replies among them
  std::string stalled;       // the server whose probe outlasted the window
  FirewallVerdict firewall = FirewallVerdict::kNotRead;
  bool firewall_needs_root = false;  // kNotRead for want of root
  BrowserProblem browser = BrowserProblem::kNone;
  std::string sudo_command;  // the command that runs this report with sudo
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
// with, each with its next step, and the section that says so.
Conclusion conclude(const ConclusionInput& input);

// Runs every check and writes the report to `out`, section by section.
// Returns the exit status: 0 when the launcher would find a server (the
// remembered one, or one found by discovery, passes the probe), else 1.
int runDoctor(const Options& options, std::FILE* out);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_DOCTOR_H_
