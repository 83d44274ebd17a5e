// vorn-viewer-doctor: explains why the launcher does or does not find its
// server. It runs the launcher's own settings lookup, interface list,
// discovery exchange, health probe and program lookup, and reports what
// each of them sees, in Vietnamese like the launcher. Each section of the
// report is a unit of its own beside this one; the user's sections form one
// list (user_side.h), the firewall's is the root's (firewall.h), and the
// conclusion draws on both (conclusion.h); report.h holds the texts that
// they share.
//
// Run as root for another user (sudo, pkexec), it splits (split.h): the
// user's sections run as that user, and only the firewall's rules are read
// as root. Like the launcher, it broadcasts the discovery request on every
// IPv4 network of the machine.
#ifndef TOOLS_DOCTOR_DOCTOR_H_
#define TOOLS_DOCTOR_DOCTOR_H_

#include <chrono>
#include <cstdio>
#include <string>

#include "tools/doctor/commands.h"
#include "tools/doctor/firewall.h"
#include "tools/doctor/session.h"
#include "viewer/launch.h"

namespace vorn::doctor {

struct Options {
  // The launcher's program file, whose folder holds the first settings
  // location. Empty: "vorn-viewer" beside this program, else on PATH.
  std::string launcher;
  std::chrono::milliseconds wait = kDiscoveryWait;
  // The outside programs of this process's own sections; as root,
  // Commands::asRoot().
  Commands commands;
  FirewallSetup firewall;
  // For a run as root for another user: the doctor's own program file,
  // executed as the user side (empty: /proc/self/exe), and where the user's
  // session lies.
  std::string program;
  SessionPlaces places;
};

// Runs every check and writes the report to `out`, section by section.
// Returns the exit status: 0 when the launcher would find a server (the
// remembered one, or one found by discovery, passes the probe), else 1.
// Never changes this process's environment. Run as root for another user,
// it starts the user side first: it is called while this process has a
// single thread.
int runDoctor(const Options& options, std::FILE* out);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_DOCTOR_H_
