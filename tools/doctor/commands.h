// The outside programs that the doctor runs (ip, ufw, firewall-cmd, nft,
// iptables, ...): found by the launcher's own lookup, each given a time
// limit, so that a tool that hangs cannot hang the report, and, run as root,
// an environment of the doctor's own.
#ifndef TOOLS_DOCTOR_COMMANDS_H_
#define TOOLS_DOCTOR_COMMANDS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/platform_other/process.h"

namespace vorn::doctor {

// sudo's own secure path: where a program run as root is looked up.
inline constexpr char kRootPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The whole environment of a program run as root: PATH=kRootPath,
// LC_ALL=C and HOME of root from the password database (left out when the
// database has no root), and nothing else: no variable of a calling user's
// (PYTHON*, XDG_*, proxies, LD_*), so that such a program reads no file of
// that user's. Never changes this process's own environment.
Environment rootEnvironment();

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
  // Where a program is looked up, a list in the form of PATH; empty: this
  // process's PATH. Then in `folders`: firewall tools usually lie in sbin
  // folders that a user's PATH leaves out.
  std::string path;
  std::vector<std::string> folders = {"/usr/sbin", "/sbin"};
  // The whole environment of each program; none: this process's own, with
  // LC_ALL=C.
  std::optional<Environment> environment;
  // How long one command may run before it is ended.
  std::chrono::milliseconds limit{5000};

  // For programs run as root: looked up on kRootPath alone, each with
  // rootEnvironment().
  static Commands asRoot();

  // The program that `name` stands for: on `path` by the launcher's rule,
  // else in one of `folders` by the same rule; empty when there is none.
  std::string find(std::string_view name) const;

  // Runs `name` with `args` (argument zero not included) in the C locale,
  // in `environment` where given, its output captured, for at most `limit`;
  // a command that overruns is ended, with whatever it started, and
  // `problem` says so: "không trả lời sau 5 giây".
  CommandRun run(std::string_view name, const std::vector<std::string>& args) const;
};

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_COMMANDS_H_
