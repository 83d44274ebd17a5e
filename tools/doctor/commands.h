// The outside programs that the doctor runs (ip, ufw, firewall-cmd, nft,
// iptables, ...): found by the launcher's own lookup, and each given a time
// limit, so that a tool that hangs cannot hang the report.
#ifndef TOOLS_DOCTOR_COMMANDS_H_
#define TOOLS_DOCTOR_COMMANDS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/platform_other/process.h"

namespace vorn::doctor {

// What one command did.
struct CommandRun {
  std::string line;  // the command as the report names it: "ufw status"
  RunResult result;
  // Empty when the command ran and exited with 0; else, in words: not
  // found, could not be started, ended after the time limit, or its exit
  // status.
  std::string problem;
  bool ok() const { return problem.empty(); }
};

struct Commands {
  // Folders tried after PATH: firewall tools usually lie in sbin folders
  // that a user's PATH leaves out.
  std::vector<std::string> folders = {"/usr/sbin", "/sbin"};
  // How long one command may run before it is ended.
  std::chrono::milliseconds limit{5000};

  // The program that `name` stands for: on PATH by the launcher's rule, else
  // in one of `folders` by the same rule; empty when there is none.
  std::string find(std::string_view name) const;

  // Runs `name` with `args` (argument zero not included) in the C locale
  // (LC_ALL=C, the rest of the environment kept), its output captured, for
  // at most `limit`; a command that overruns is ended, with
  // whatever it started, and `problem` says so: "không trả lời sau 5 giây".
  CommandRun run(std::string_view name, const std::vector<std::string>& args) const;
};

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_COMMANDS_H_
