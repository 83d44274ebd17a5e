// The doctor run as root for another user, as sudo runs it: in the private
// test network (testing/netns.h), with a password database of the test's
// own that knows the user "an" (uid 4321), bind-mounted over /etc/passwd in
// a mount namespace of each run alone. The user's sections run as "an" and
// read with an's rights; root's programs get root's fixed environment; the
// root side's own environment stays as it was.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/emulator.h"
#include "testing/fake_program.h"
#include "testing/netns.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/udp_responder.h"
#include "tools/doctor/commands.h"
#include "tools/doctor/doctor.h"
#include "tools/doctor/report_test_util.h"
#include "viewer/platform_other/process.h"

extern char** environ;

namespace vorn::doctor {
namespace {

using testing::TempDir;
using testing::writeFile;
using testing::writeScript;

constexpr uid_t kUid = 4321;

// Whether the kernel starts a program of the build under test by itself, as
// the doctor's root side needs to execute its user side. Under emulation it
// does only where a binfmt_misc handler puts the emulator in front.
bool kernelStartsBuiltPrograms() {
  if (!testing::underEmulator()) return true;
  const RunResult run = runAndCapture(VORN_DOCTOR, {"vorn-viewer-doctor", "--help"});
  return run.succeeded() && run.output.find("Cách dùng") != std::string::npos;
}

// The report's sections by heading ("Tệp cài đặt", ...), each with its text;
// a discovery's times, which differ from run to run, masked.
std::map<std::string, std::string> sectionsOf(const std::string& report) {
  static const std::regex kHeading("^== (.*) ==$");
  static const std::regex kTimes("[0-9]+ ms");
  std::map<std::string, std::string> sections;
  std::string* current = nullptr;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    std::smatch heading;
    if (std::regex_match(line, heading, kHeading)) current = &sections[heading[1]];
    if (current != nullptr) *current += std::regex_replace(line, kTimes, "N ms") + "\n";
  }
  return sections;
}

// Skips the rest of a test where the doctor's root side cannot start its
// user side: under emulation without a binfmt_misc handler, the kernel does
// not run the program of the build under test, and the root side executes
// it itself (it never puts a program that a variable names in front).
#define SKIP_WHERE_THE_USER_SIDE_CANNOT_START()                                            \
  do {                                                                                     \
    if (!kernelStartsBuiltPrograms()) {                                                    \
      GTEST_SKIP() << "under emulation without a binfmt_misc handler: the kernel cannot "  \
                      "start the doctor's user side, which the root side executes itself"; \
    }                                                                                      \
  } while (false)

// The user "an", with a home of its own that holds a settings file; a copy
// of the doctor and a launcher that "an" can reach; a PATH of fakes.
class SudoTest : public testing::NetnsTest {
 protected:
  void SetUp() override {
    testing::NetnsTest::SetUp();
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the doctor becomes another user";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    for (const std::string& folder :
         {home(), home() + "/.config", home() + "/.config/VORNViewer"}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      ASSERT_EQ(::chown(folder.c_str(), kUid, kUid), 0);
    }
    for (const char* folder : {"bin", "app"}) ::mkdir((dir_ / folder).c_str(), 0755);
    writeScript(launcher(), "exit 0");
    // Where the build lies may be out of an's reach (a checkout in /root).
    std::filesystem::copy_file(VORN_DOCTOR, doctor());
    std::ostringstream passwd;
    passwd << std::ifstream("/etc/passwd").rdbuf() << "an:x:4321:4321::" << home() << ":/bin/sh\n";
    writeFile(dir_ / "passwd", passwd.str());
  }

  std::string home() const { return dir_ / "an"; }
  std::string settings() const { return home() + "/.config/VORNViewer/vorn_viewer.json"; }
  std::string launcher() const { return dir_ / "app/vorn-viewer"; }
  std::string doctor() const { return dir_ / "vorn-viewer-doctor"; }

  // What every run gets; then the user's own HOME, or what sudo leaves.
  Environment common() const {
    return {"PATH=" + (dir_ / "bin"), "DISPLAY=:5", "XDG_SESSION_TYPE=x11", "NO_PROXY=127.0.0.1"};
  }
  Environment asUser() const {
    Environment env = common();
    env.push_back("HOME=" + home());
    return env;
  }
  Environment underSudo(const Environment& more = {}) const {
    Environment env = common();
    for (const char* variable : {"HOME=/root", "SUDO_USER=an", "SUDO_UID=4321", "SUDO_GID=4321",
                                 "SUDO_COMMAND=/usr/bin/vorn-viewer-doctor"}) {
      env.push_back(variable);
    }
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  // Runs the doctor on `launcher` with `env`, in a mount namespace of its own
  // where the test's password database is /etc/passwd and `setup` (shell
  // commands, run as root) has run; as "an" where `as_user`.
  RunResult run(const Environment& env, bool as_user, const std::string& setup = {},
                const std::string& launcher_path = {}) const {
    std::vector<std::string> argv = {
        "unshare",
        "--mount",
        "/bin/sh",
        "-c",
        "/usr/bin/mount --bind \"$0\" /etc/passwd && " + setup + " exec \"$@\"",
        dir_ / "passwd"};
    if (as_user) {
      argv.insert(argv.end(),
                  {"/usr/bin/setpriv", "--reuid=4321", "--regid=4321", "--clear-groups", "--"});
    }
    const std::vector<std::string> doctor_argv = testing::emulated(
        {doctor(), "--launcher", launcher_path.empty() ? launcher() : launcher_path});
    argv.insert(argv.end(), doctor_argv.begin(), doctor_argv.end());
    return runAndCapture("/usr/bin/unshare", argv, env);
  }

  TempDir dir_;
};

// The firewall of the test network drops the server's reply (a new
// connection: conntrack ties no unicast reply to a broadcast); discovery
// requests and what comes from 127.0.0.0/8 get in.
constexpr char kDropPolicy[] = R"(table inet doctor_test {
  chain input {
    type filter hook input priority 0; policy drop;
    ip saddr 127.0.0.0/8 accept
    ct state established,related accept
    udp dport 8201 accept
  }
}
)";

// Run as "an", the doctor says that the firewall was not judged and how to
// run it with sudo; run as root for "an", only the firewall is root's: every
// section of the user's is the one that an's own run shows, and the
// firewall is judged.
TEST_F(SudoTest, TheUsersSectionsAreThoseOfTheUsersOwnRunAndTheFirewallIsJudged) {
  writeFile(dir_ / "rules.nft", kDropPolicy);
  const RunResult loaded = runAndCapture("/usr/sbin/nft", {"nft", "-f", dir_ / "rules.nft"});
  if (!loaded.started) GTEST_SKIP() << "no nft: " << loaded.error;
  ASSERT_EQ(loaded.exit_status, 0) << loaded.output;
  testing::UdpResponder responder({R"({"vorn":true,"port":8200})"});
  ASSERT_EQ(responder.error(), "");
  writeFile(settings(), R"({"server": "http://an:S3cret@127.0.0.1:1"})");
  ASSERT_EQ(::chown(settings().c_str(), kUid, kUid), 0);
  testing::installFakeProgram(dir_ / "bin/chromium");

  const RunResult user = run(asUser(), true);
  ASSERT_TRUE(user.started) << user.error;
  EXPECT_EQ(user.exit_status, 1) << user.output;
  EXPECT_TRUE(has(user.output, "Người dùng: an (uid 4321), thư mục nhà " + home() + ".\n"));
  EXPECT_TRUE(has(user.output, settings() + ": ĐANG DÙNG\n"));
  EXPECT_TRUE(has(user.output, "Cần quyền root để đọc quy tắc. Để xét phần này, chạy: sudo "));
  EXPECT_TRUE(has(user.output,
                  "Chạy lại với sudo để xét tường lửa máy này (đọc quy tắc cần quyền "
                  "root): sudo "));
  EXPECT_TRUE(has(user.output, " --launcher " + launcher() + "\n"));
  EXPECT_TRUE(lacks(user.output, "Thêm quy tắc được đề xuất"));

  SKIP_WHERE_THE_USER_SIDE_CANNOT_START();
  const RunResult root = run(underSudo(), false);
  ASSERT_TRUE(root.started) << root.error;
  EXPECT_EQ(root.exit_status, 1) << root.output;
  EXPECT_TRUE(has(root.output,
                  "Chạy với quyền root cho người đã gọi sudo: an (uid 4321), thư mục "
                  "nhà " +
                      home() + ". Chỉ phần tường lửa đọc quy tắc với quyền root"));
  EXPECT_TRUE(has(root.output, "  HOME=" + home() + " (từ cơ sở dữ liệu mật khẩu)\n"));
  EXPECT_TRUE(has(root.output,
                  "  XDG_CONFIG_HOME: sudo không truyền biến này; giả định an không "
                  "đặt nó, nên thư mục cấu hình là " +
                      home() + "/.config.\n"));
  EXPECT_TRUE(has(root.output, "  Biến proxy: chỉ có NO_PROXY do sudo truyền"));
  EXPECT_TRUE(lacks(root.output, "Tường lửa máy này chưa được xét"));
  EXPECT_TRUE(has(root.output, "Thêm quy tắc được đề xuất trong phần Tường lửa"));
  EXPECT_TRUE(has(root.output, "Sửa hoặc xoá tệp " + settings()));
  for (const std::string& report : {user.output, root.output}) {
    EXPECT_TRUE(lacks(report, "S3cret"));
    EXPECT_TRUE(lacks(report, "Không cần làm gì thêm"));
  }

  const auto own = sectionsOf(user.output);
  const auto sudo = sectionsOf(root.output);
  for (const char* heading : {"Tệp cài đặt", "Proxy", "Giao diện mạng", "Dò tìm trong mạng nội bộ",
                              "Trình duyệt", "Màn hình treo tường (vorn-viewer-kiosk)"}) {
    SCOPED_TRACE(heading);
    ASSERT_TRUE(own.contains(heading)) << user.output;
    EXPECT_EQ(sudo.contains(heading) ? sudo.at(heading) : "", own.at(heading));
  }
}

// A settings file that links to a file only root may read, and a launcher in
// a folder only root may enter: read with an's rights, each is reported as
// unreadable, and no byte of what root alone can read reaches the report.
TEST_F(SudoTest, AFileTheUserCannotReadShowsNoByteOfIt) {
  SKIP_WHERE_THE_USER_SIDE_CANNOT_START();
  constexpr char kSecret[] = "root:$y$j9T$only-root-reads-this:19000:0:99999:7:::\n";
  writeFile(dir_ / "shadow", kSecret, 0600);
  ASSERT_EQ(::symlink((dir_ / "shadow").c_str(), settings().c_str()), 0);
  ASSERT_EQ(::lchown(settings().c_str(), kUid, kUid), 0);
  const std::string closed = dir_ / "root-only";
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  writeScript(closed + "/vorn-viewer", "exit 0");
  writeFile(closed + "/vorn_viewer.json", kSecret, 0644);

  const struct {
    const char* name;
    std::string launcher;
    std::string says;
  } cases[] = {
      {"a settings link", launcher(), settings() + ": không đọc được (Permission denied)\n"},
      {"--launcher in a root-only folder", closed + "/vorn-viewer",
       "Trình khởi chạy: " + closed +
           "/vorn-viewer (theo --launcher; không tới được tệp này: "
           "Permission denied)\nCác vị trí, theo thứ tự ưu tiên:\n  1. " +
           closed +
           "/vorn_viewer.json: không đọc được (Permission "
           "denied)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult root = run(underSudo(), false, {}, c.launcher);
    ASSERT_TRUE(root.started) << root.error;
    EXPECT_TRUE(has(root.output, c.says));
    EXPECT_TRUE(lacks(root.output, "only-root-reads-this"));
    EXPECT_TRUE(lacks(root.output, "19000"));
  }
}

// An ACL entry that lets "an" read and write a file of root's, as
// `setfacl -m u:an:rw` sets it: the kernel's form of a POSIX access ACL.
bool letAnWrite(const std::string& path) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  constexpr std::uint32_t kNone = 0xffffffff;
  const std::uint32_t version = 2;
  const Entry entries[] = {{0x01, 6, kNone},   // the owner: rw
                           {0x02, 6, kUid},    // an: rw
                           {0x04, 4, kNone},   // the group: r
                           {0x10, 6, kNone},   // the mask: rw
                           {0x20, 4, kNone}};  // others: r
  std::string blob(reinterpret_cast<const char*>(&version), sizeof version);
  blob.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return ::setxattr(path.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) == 0;
}

// Whether "an" may write the settings file is asked of the kernel on an's
// side, not worked out from its mode: an ACL that lets an write a file of
// root's counts, and so does a read-only mount of an's own file.
TEST_F(SudoTest, WhetherTheUserMayWriteTheSettingsFileIsTheKernelsWord) {
  SKIP_WHERE_THE_USER_SIDE_CANNOT_START();
  const struct {
    const char* name;
    uid_t owner;
    bool acl;
    bool read_only;
    bool writable;
  } cases[] = {
      {"an's own", kUid, false, false, true},
      {"root's", 0, false, false, false},
      {"root's, with an ACL that lets an write", 0, true, false, true},
      {"an's own, on a read-only mount", kUid, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(settings(), R"({"server": "http://127.0.0.1:1"})");
    ASSERT_EQ(::chown(settings().c_str(), c.owner, c.owner), 0);
    if (c.acl) {
      ASSERT_TRUE(letAnWrite(settings())) << std::strerror(errno);
    }
    const std::string read_only = "/usr/bin/mount --bind " + settings() + " " + settings() +
                                  " && /usr/bin/mount -o remount,ro,bind " + settings() + " &&";
    const RunResult root = run(underSudo(), false, c.read_only ? read_only : "");
    ASSERT_TRUE(root.started) << root.error;
    EXPECT_TRUE(has(root.output, "Sửa hoặc xoá tệp " + settings()));
    const std::string unwritable = "an không ghi được tệp này";
    EXPECT_TRUE(c.writable ? lacks(root.output, unwritable) : has(root.output, unwritable));
  }
}

// A stand-in for each program that the doctor may run as root, in
// /usr/local/sbin (first on root's path), records who ran it, in which
// folder, and its whole environment; copies of them on the caller's PATH
// must never run as root. nft and iptables-nft-save list a table of
// iptables-nft's that drops, so that the advice asks `iptables -V` too. Only
// `ip` is the user side's: it runs as "an", from an's PATH. The doctor is
// started in an's home, with a --launcher relative to it: every program
// runs in "/", and the launcher is an's from an's folder.
TEST_F(SudoTest, EveryProgramRunAsRootGetsTheFixedEnvironment) {
  SKIP_WHERE_THE_USER_SIDE_CANNOT_START();
  const std::string records = dir_ / "records";
  ASSERT_EQ(::mkdir(records.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(records.c_str(), 0777), 0);
  const std::string stand_ins = dir_ / "sbin";
  ::mkdir(stand_ins.c_str(), 0755);
  const std::map<std::string, std::string> listings = {
      {"nft",
       R"({"nftables": [{"metainfo": {"version": "1.0.6", "json_schema_version": 1}},)"
       R"( {"table": {"family": "ip", "name": "filter", "handle": 1}},)"
       R"( {"chain": {"family": "ip", "table": "filter", "name": "INPUT", "handle": 1,)"
       R"( "type": "filter", "hook": "input", "prio": 0, "policy": "drop"}}]})"},
      {"iptables-nft-save", "*filter\n:INPUT DROP [0:0]\nCOMMIT"},
  };
  const auto recorder = [&](const std::string& path, const std::string& prefix) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string lists = listings.contains(name) ? "/bin/cat <<'EOF'\n" + listings.at(name) + "\nEOF\n" : "";
    writeScript(path, "{ /usr/bin/id -u; /bin/pwd; /usr/bin/tr '\\0' '\\n' </proc/$$/environ; } >'" +
                          records + "/" + prefix + "'\"${0##*/}.$$\"\n" + lists);
  };
  constexpr const char* kRootPrograms[] = {"ufw", "firewall-cmd", "nft", "iptables-nft-save",
                                           "iptables-legacy-save", "iptables"};
  for (const char* program : kRootPrograms) {
    recorder(stand_ins + "/" + program, "");
    recorder(dir_ / ("bin/" + std::string(program)), "caller-");
  }
  recorder(dir_ / "bin/ip", "");
  // Whatever the caller's environment holds that a program could act on.
  const Environment hostile = {"PYTHONPATH=" + home(),
                               "PYTHONSTARTUP=" + home() + "/x.py",
                               "LD_LIBRARY_PATH=" + home(),
                               "XDG_CONFIG_HOME=" + home() + "/.config",
                               "HTTP_PROXY=http://10.77.0.9:3128",
                               "LC_ALL=vi_VN.UTF-8"};

  const RunResult root = run(underSudo(hostile), false,
                             "/usr/bin/mount -t tmpfs tmpfs /usr/local/sbin && /usr/bin/cp " +
                                 stand_ins + "/* /usr/local/sbin/ && cd '" + home() + "' &&",
                             "../app/vorn-viewer");
  ASSERT_TRUE(root.started) << root.error;
  EXPECT_TRUE(has(root.output, "Trình khởi chạy: " + launcher() + " (theo --launcher)\n"));

  const std::set<std::string> fixed = {std::string("PATH=") + kRootPath, "LC_ALL=C", "HOME=/root"};
  std::set<std::string> ran;
  for (const auto& entry : std::filesystem::directory_iterator(records)) {
    const std::string name = entry.path().filename();
    SCOPED_TRACE(name);
    std::istringstream record(testing::readFile(entry.path()));
    std::string uid, folder;
    std::getline(record, uid);
    std::getline(record, folder);
    EXPECT_EQ(folder, "/");
    std::set<std::string> env;
    for (std::string line; std::getline(record, line);) env.insert(line);
    const std::string program = name.substr(0, name.rfind('.'));
    ran.insert(program);
    if (program == "ip") {
      EXPECT_EQ(uid, std::to_string(kUid));
      EXPECT_TRUE(env.contains("HOME=" + home()));
      EXPECT_FALSE(env.contains("SUDO_USER=an"));
      continue;
    }
    EXPECT_EQ(uid, "0");
    EXPECT_EQ(env, fixed);
  }
  for (const char* program : {"ufw", "firewall-cmd", "nft", "iptables-nft-save", "iptables", "ip"}) {
    EXPECT_TRUE(ran.contains(program)) << program << " did not run:\n" << root.output;
  }
  for (const std::string& program : ran) EXPECT_FALSE(program.starts_with("caller-")) << program;
}

// The root side never changes its own environment: read in the process
// itself (/proc/self/environ would show only its start), after a whole run
// for "an" in a child of the test, alone in a mount namespace with the
// test's password database.
TEST_F(SudoTest, TheRootSideLeavesItsOwnEnvironmentAlone) {
  SKIP_WHERE_THE_USER_SIDE_CANNOT_START();
  const std::string report = dir_ / "report.txt";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((dir_ / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(3);
    }
    ::clearenv();
    const Environment sudo = underSudo();  // putenv keeps these very texts
    for (const std::string& variable : sudo) ::putenv(const_cast<char*>(variable.c_str()));
    std::vector<std::string> before;
    for (char** entry = environ; *entry != nullptr; ++entry) before.emplace_back(*entry);
    Options options;
    options.launcher = launcher();
    options.program = doctor();
    options.commands = Commands::asRoot();
    std::FILE* out = std::fopen(report.c_str(), "w");
    if (out == nullptr) ::_exit(4);
    runDoctor(options, out);
    std::fclose(out);
    std::vector<std::string> after;
    for (char** entry = environ; *entry != nullptr; ++entry) after.emplace_back(*entry);
    ::_exit(after == before ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the environment changed";
  const std::string text = testing::readFile(report);
  EXPECT_TRUE(has(text, "Chạy với quyền root cho người đã gọi sudo: an (uid 4321)"));
  EXPECT_TRUE(has(text, "== Kết luận ==\n"));
}

}  // namespace
}  // namespace vorn::doctor
