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
#include <cstdio>
#include <string>

#include "tools/doctor/commands.h"
#include "tools/doctor/firewall.h"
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

// Runs every check and writes the report to `out`, section by section.
// Returns the exit status: 0 when the launcher would find a server (the
// remembered one, or one found by discovery, passes the probe), else 1.
int runDoctor(const Options& options, std::FILE* out);

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_DOCTOR_H_
