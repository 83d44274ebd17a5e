// The kiosk section's last lines as Debian's own journalctl gives them, from
// a journal file that systemd-journal-remote writes out of journalctl's
// export format: a kiosk in a restart loop, whose user manager writes three
// lines about the unit for each line of the kiosk's own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/fake_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "tools/doctor/kiosk.h"
#include "viewer/platform_other/process.h"

namespace vorn::doctor {
namespace {

using testing::TempDir;

constexpr char kJournalctl[] = "/usr/bin/journalctl";
constexpr char kJournalRemote[] = "/lib/systemd/systemd-journal-remote";

// One entry of the export format, at second `second` of a boot.
std::string entry(int second, const std::string& fields) {
  const std::string micros = std::to_string(second) + "000000";
  return "__REALTIME_TIMESTAMP=17660" + micros + "\n__MONOTONIC_TIMESTAMP=" + micros +
         "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n_UID=" + std::to_string(::getuid()) + "\n" +
         fields + "\n";
}

TEST(KioskJournalTest, TheLastLinesAreTheKiosksOwnNotItsManagersAboutIt) {
  if (::access(kJournalctl, X_OK) != 0 || ::access(kJournalRemote, X_OK) != 0) {
    GTEST_SKIP() << "needs journalctl and systemd-journal-remote (scripts/deps.sh test)";
  }
  TempDir dir;
  std::string exported;
  for (int run = 1; run <= 6; ++run) {
    const std::string at = std::to_string(run);
    exported += entry(10 * run, "MESSAGE=2026-12-18T04:0" + at + ":00+00:00 local-page: lần " +
                                    std::to_string(run) +
                                    "\nSYSLOG_IDENTIFIER=vorn-viewer-kiosk\n_COMM=vorn-viewer-kio\n"
                                    "_SYSTEMD_USER_UNIT=vorn-viewer-kiosk.service\n");
    for (const char* line : {"vorn-viewer-kiosk.service: Main process exited, code=exited, "
                             "status=1/FAILURE",
                             "vorn-viewer-kiosk.service: Scheduled restart job, restart counter "
                             "is at 3.",
                             "Started vorn-viewer-kiosk.service - VORN Viewer kiosk."}) {
      exported += entry(10 * run + 1, std::string("MESSAGE=") + line +
                                          "\nSYSLOG_IDENTIFIER=systemd\n_COMM=systemd\n"
                                          "USER_UNIT=vorn-viewer-kiosk.service\n"
                                          "_SYSTEMD_USER_UNIT=init.scope\n");
    }
  }
  testing::writeFile(dir / "export", exported);
  const std::string journal = dir / "user.journal";
  const RunResult made =
      runAndWait(kJournalRemote, {kJournalRemote, "--output=" + journal, dir / "export"});
  ASSERT_TRUE(made.succeeded()) << made.error;

  // journalctl as the doctor runs it, reading that file.
  ::mkdir((dir / "bin").c_str(), 0755);
  testing::writeFile(
      dir / "bin/journalctl",
      "#!/bin/sh\nexec " + std::string(kJournalctl) + " --file=" + journal + " \"$@\"\n", 0755);
  testing::installFakeProgram(
      dir / "bin/systemctl",
      "LoadState=loaded\nUnitFileState=enabled\nActiveState=activating\nSubState=auto-restart\n"
      "FragmentPath=/usr/lib/systemd/user/vorn-viewer-kiosk.service\nMainPID=0\n");
  const testing::ScopedEnv path("PATH", dir / "bin");
  Commands commands;
  commands.folders = {};
  const std::string text = kioskSection(commands, dir / "no-such.lock");

  std::string wanted;
  for (int run = 2; run <= 6; ++run) {
    wanted += "  2026-12-18T04:0" + std::to_string(run) + ":00+00:00 local-page: lần " +
              std::to_string(run) + "\n";
  }
  EXPECT_NE(text.find("-n 5):\n" + wanted), std::string::npos) << text;
  EXPECT_EQ(text.find("Scheduled restart"), std::string::npos) << text;
}

}  // namespace
}  // namespace vorn::doctor
