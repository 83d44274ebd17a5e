#include "tools/doctor/commands.h"

#include "tools/doctor/report.h"

namespace vorn::doctor {

std::string Commands::find(std::string_view name) const {
  if (const LookupResult found = lookPath(name); found.found()) return found.path;
  std::string list;
  for (const std::string& folder : folders) list += (list.empty() ? "" : ":") + folder;
  if (const LookupResult found = lookPathIn(name, list); found.found()) return found.path;
  return {};
}

CommandRun Commands::run(std::string_view name, const std::vector<std::string>& args) const {
  CommandRun run;
  run.line = std::string(name);
  for (const std::string& arg : args) run.line += " " + arg;

  const std::string path = find(name);
  if (path.empty()) {
    run.problem = "không tìm thấy chương trình " + std::string(name);
    return run;
  }
  std::vector<std::string> argv = {std::string(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  // Their output is parsed: the C locale keeps it in the words looked for.
  run.result = runAndCapture(path, argv, limit, environmentWith("LC_ALL", "C"));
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
