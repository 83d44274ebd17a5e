#include "tools/doctor/commands.h"

#include <pwd.h>

#include "tools/doctor/report.h"
#include "viewer/environment.h"

namespace vorn::doctor {

Environment rootEnvironment() {
  Environment env = {std::string("PATH=") + kRootPath, "LC_ALL=C"};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(0, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    env.push_back(std::string("HOME=") + found->pw_dir);
  }
  return env;
}

Commands Commands::asRoot() {
  Commands commands;
  commands.path = kRootPath;
  commands.folders = {};
  commands.environment = rootEnvironment();
  return commands;
}

std::string Commands::find(std::string_view name) const {
  const std::string_view list = path.empty() ? environmentValue("PATH") : std::string_view(path);
  if (const LookupResult found = lookPathIn(name, list); found.found()) return found.path;
  std::string others;
  for (const std::string& folder : folders) others += (others.empty() ? "" : ":") + folder;
  if (const LookupResult found = lookPathIn(name, others); found.found()) return found.path;
  return {};
}

CommandRun Commands::run(std::string_view name, const std::vector<std::string>& args) const {
  CommandRun run;
  run.line = std::string(name);
  for (const std::string& arg : args) run.line += " " + arg;

  const std::string program = find(name);
  if (program.empty()) {
    run.problem = "không tìm thấy chương trình " + std::string(name);
    return run;
  }
  std::vector<std::string> argv = {std::string(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  // Their output is parsed: the C locale keeps it in the words looked for.
  run.result = runAndCapture(program, argv, limit,
                             environment ? *environment : environmentWith("LC_ALL", "C"));
  if (!run.result.started) {
    run.problem = "không chạy được (" + run.result.error + ")";
  } else if (run.result.timed_out) {
    run.problem = "không trả lời sau " + secondsText(limit) + ", đã dừng";
  } else if (run.result.exit_status != 0) {
    run.problem = run.result.exit_status < 0
                      ? "bị dừng bởi một tín hiệu"
                      : "kết thúc với mã " + std::to_string(run.result.exit_status);
  }
  return run;
}

}  // namespace vorn::doctor
