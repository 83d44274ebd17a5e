/*
 * Exercises the whole life of the settings record: which paths are looked at, which file is
 * accepted, what bytes are written and where, and how the timestamp reads. Most cases are rows of
 * a table, run in a loop under a trace that names the row, with real files in a temporary folder.
 * The environment, umask, time zone and working directory belong to the whole process, so scoped
 * objects change them and put them back. The table of odd entries serves both the reading and the
 * writing tests. The preset tests join reader, writer and server resolution, and child processes
 * are used where the program's own path or dropped privileges matter.
 */
#include "viewer/settings.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "viewer/fd.h"
#include "viewer/launch.h"
#include "viewer/paths.h"

namespace vorn {
namespace {

using testing::readFile;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// Uses lstat, so a dangling link counts as existing and a link is not followed. Any failure of
// lstat, not just a missing entry, gives false.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike exists. A failed stat is recorded as a test failure, yet the caller still
// gets a zeroed struct and the test goes on.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The mask keeps the nine permission bits plus set-user-ID, set-group-ID and sticky, and drops the
// file type, so results compare directly with values such as 0600.
unsigned modeOf(const std::string& path) { return statOf(path).st_mode & 07777u; }

// Entries that are no regular file, made at `path`. A returned descriptor
// keeps what the case needs open (a FIFO's other end, a socket's listener)
// for as long as the caller holds it.
struct OddEntry {
  // Shown through SCOPED_TRACE, so that a failure inside the loop tells which kind of entry was in
  // place.
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. An empty
  // UniqueFd means that nothing has to stay open for the case.
  UniqueFd (*make)(const std::string& path);
};

// Gives back no descriptor, so the FIFO has neither reader nor writer. A plain blocking open for
// reading would then wait until a writer turns up.
UniqueFd makeFifo(const std::string& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  return {};
}

// Shared by the loading and the saving tests, which expect each entry to be passed over and the
// next path to be used. A new row is therefore checked in both directions.
const OddEntry kOddEntries[] = {
    {"FIFO that nobody opened", makeFifo},
    {"FIFO held open by a writer that never writes",
     [](const std::string& path) {
       makeFifo(path);
       // O_RDWR opens a FIFO at once and counts as a writer and a reader.
       return UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
     }},
    {"symbolic link to a FIFO",
     [](const std::string& path) {
       // The FIFO lies beside the link, under the name with ".fifo" added. A caller that reuses
       // the path has to remove both, since removing the link leaves its target.
       makeFifo(path + ".fifo");
       std::filesystem::create_symlink(path + ".fifo", path);
       return UniqueFd();
     }},
    {"symbolic link to /dev/zero",
     [](const std::string& path) {
       // Reading /dev/zero has no end, so a reader that goes on until end of file would not stop
       // here.
       std::filesystem::create_symlink("/dev/zero", path);
       return UniqueFd();
     }},
    {"symbolic link to /dev/null",
     [](const std::string& path) {
       // /dev/null is the quiet case: it reads as empty at once and accepts each write, so a save
       // into it would look successful while the record is lost.
       std::filesystem::create_symlink("/dev/null", path);
       return UniqueFd();
     }},
    {"socket",
     [](const std::string& path) {
       UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       // The path must leave room for a terminating zero in sun_path. The copy stops one byte
       // short of the array, and the struct was zeroed above, so the text is terminated in either
       // case.
       EXPECT_LT(path.size(), sizeof address.sun_path);
       path.copy(address.sun_path, sizeof address.sun_path - 1);
       EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
       // The returned descriptor keeps the listener alive while the entry is tested, so the socket
       // is a live one and not just a name left behind.
       EXPECT_EQ(::listen(fd.get(), 1), 0);
       return fd;
     }},
    {"folder",
     [](const std::string& path) {
       std::filesystem::create_directory(path);
       return UniqueFd();
     }},
};

// Sets the file-creation mask for one test and puts the old one back.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the previous one in one call. The mask belongs to the
  // process, so files made by other threads would be affected too.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Sets TZ for one test and puts the old value (or its absence) back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The text is copied before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    // An empty optional means that TZ was unset. That differs from a TZ set to the empty string,
    // so the two are restored in different ways.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------
// Candidate locations

TEST(ConfigCandidatesTest, ProgramFolderAndConfigurationFolder) {
  using List = std::vector<std::string>;
  // The inputs are plain strings, with "" standing for an unset variable or a program link that
  // could not be read. The test therefore depends on neither the real environment nor the real
  // program path.
  const struct {
    const char* name;
    const char* program;
    const char* xdg;
    const char* home;
    List want;
  } cases[] = {
      {"both",
       "/opt/viewer/launcher",
       "",
       "/home/user",
       {"/opt/viewer/vorn_viewer.json", "/home/user/.config/VORNViewer/vorn_viewer.json"}},
      {"HOME with a trailing slash",
       "/opt/viewer/launcher",
       "",
       "/home/user/",
       {"/opt/viewer/vorn_viewer.json", "/home/user/.config/VORNViewer/vorn_viewer.json"}},
      {"relative HOME",
       "/opt/viewer/launcher",
       "",
       "user",
       {"/opt/viewer/vorn_viewer.json", "user/.config/VORNViewer/vorn_viewer.json"}},
      {"HOME is the root",
       "/opt/viewer/launcher",
       "",
       "/",
       {"/opt/viewer/vorn_viewer.json", "/.config/VORNViewer/vorn_viewer.json"}},
      {"XDG_CONFIG_HOME wins over HOME",
       "/opt/viewer/launcher",
       "/xdg/",
       "/home/user",
       {"/opt/viewer/vorn_viewer.json", "/xdg/VORNViewer/vorn_viewer.json"}},
      {"XDG_CONFIG_HOME is the root",
       "/opt/viewer/launcher",
       "/",
       "/home/user",
       {"/opt/viewer/vorn_viewer.json", "/VORNViewer/vorn_viewer.json"}},
      {"relative XDG_CONFIG_HOME: no folder, HOME not consulted",
       "/opt/viewer/launcher",
       "xdg",
       "/home/user",
       {"/opt/viewer/vorn_viewer.json"}},
      {"XDG_CONFIG_HOME and HOME unset",
       "/opt/viewer/launcher",
       "",
       "",
       {"/opt/viewer/vorn_viewer.json"}},
      {"link unreadable", "", "", "/home/user", {"/home/user/.config/VORNViewer/vorn_viewer.json"}},
      {"nothing at all", "", "", "", {}},
      {"program in the root folder", "/launcher", "", "", {"/vorn_viewer.json"}},
      {"program file replaced while running",
       "/opt/viewer/launcher (deleted)",
       "",
       "",
       {"/opt/viewer/vorn_viewer.json"}},
      {"the mark only counts at the end",
       "/opt/a (deleted)/launcher",
       "",
       "",
       {"/opt/a (deleted)/vorn_viewer.json"}},
  };
  // Lists are compared whole, so order and length count too. For "/opt/viewer/launcher (deleted)"
  // the mark is cut from the end, which leaves the folder /opt/viewer; in "/opt/a
  // (deleted)/launcher" it belongs to a folder name and stays.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(configCandidatesFor(c.program, c.xdg, c.home), c.want);
  }
}

// The administrator's presets: each absolute folder of XDG_CONFIG_DIRS, in
// order, /etc/xdg when the variable is empty.
TEST(ConfigCandidatesTest, PresetFoldersFollowXdgConfigDirs) {
  using List = std::vector<std::string>;
  // The rows draw a line between an empty variable, which gives the default /etc/xdg, and a
  // variable holding nothing usable, such as "::" or "xdg:etc/xdg", which gives no preset at all.
  const struct {
    const char* name;
    const char* dirs;
    List want;
  } cases[] = {
      {"empty: the default", "", {"/etc/xdg/VORNViewer/vorn_viewer.json"}},
      {"in order",
       "/site:/etc/xdg",
       {"/site/VORNViewer/vorn_viewer.json", "/etc/xdg/VORNViewer/vorn_viewer.json"}},
      {"relative entries ignored", "xdg:./etc:/site:../up", {"/site/VORNViewer/vorn_viewer.json"}},
      {"only relative entries: no preset, not the default", "xdg:etc/xdg", {}},
      {"only empty entries", "::", {}},
      {"empty entries between",
       ":/a::/b:",
       {"/a/VORNViewer/vorn_viewer.json", "/b/VORNViewer/vorn_viewer.json"}},
      {"trailing slash and dot segments cleaned",
       "/etc/xdg/:/opt/./site/../xdg",
       {"/etc/xdg/VORNViewer/vorn_viewer.json", "/opt/xdg/VORNViewer/vorn_viewer.json"}},
  };
  // Cleaning is by text: "/opt/./site/../xdg" drops the dot and lets ".." cancel "site", which
  // gives "/opt/xdg". No such folder has to exist for the test to pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(presetCandidatesFor(c.dirs), c.want);
  }
}

// Checks the joined list with the source of each entry. The source matters when the same path
// comes from both sides: "/home/user/.config/" in the shared list cleans to the user's own folder,
// so the path appears once and keeps kOwn.
TEST(ConfigCandidatesTest, OwnLocationsFirstThenPresets) {
  using List = std::vector<ConfigCandidate>;
  constexpr auto kOwn = ConfigSource::kOwn;
  constexpr auto kPreset = ConfigSource::kPreset;
  const struct {
    const char* name;
    const char* xdg_home;
    const char* dirs;
    List want;
  } cases[] = {
      {"both own locations, the default preset",
       "",
       "",
       {{"/opt/viewer/vorn_viewer.json", kOwn},
        {"/home/user/.config/VORNViewer/vorn_viewer.json", kOwn},
        {"/etc/xdg/VORNViewer/vorn_viewer.json", kPreset}}},
      {"a session that lists its own folder among the shared ones: listed once, as own",
       "/home/user/.config",
       "/home/user/.config/:/etc/xdg",
       {{"/opt/viewer/vorn_viewer.json", kOwn},
        {"/home/user/.config/VORNViewer/vorn_viewer.json", kOwn},
        {"/etc/xdg/VORNViewer/vorn_viewer.json", kPreset}}},
      {"only relative entries: own locations only",
       "",
       "etc/xdg",
       {{"/opt/viewer/vorn_viewer.json", kOwn},
        {"/home/user/.config/VORNViewer/vorn_viewer.json", kOwn}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Program and home stay fixed, so each difference between the rows comes from the two XDG
    // values.
    EXPECT_EQ(settingsCandidatesFor("/opt/viewer/launcher", c.xdg_home, "/home/user", c.dirs),
              c.want);
  }
}

// The real environment: XDG_CONFIG_DIRS unset or empty means /etc/xdg.
TEST(ConfigCandidatesTest, UnsetOrEmptyXdgConfigDirsMeansEtcXdg) {
  const ConfigCandidate etc_xdg{"/etc/xdg/VORNViewer/vorn_viewer.json", ConfigSource::kPreset};
  // The first value is no string at all, which unsets the variable, and the second sets it to an
  // empty text. The two are distinct states of the environment that must give the same result.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    const ScopedEnv dirs("XDG_CONFIG_DIRS", value);
    const std::vector<ConfigCandidate> candidates = settingsCandidates();
    ASSERT_FALSE(candidates.empty());
    // Presets come after the own locations, so the last entry is the one to check. The earlier
    // ones depend on the real program path and home and are left alone.
    EXPECT_EQ(candidates.back(), etc_xdg);
  }
  // Shows that the variable is really read: without this step a fixed /etc/xdg would satisfy the
  // loop above.
  const ScopedEnv dirs("XDG_CONFIG_DIRS", "/site");
  EXPECT_EQ(settingsCandidates().back().path, "/site/VORNViewer/vorn_viewer.json");
}

// A status of -1 means that the program was not started or did not exit normally. Real exit codes
// lie between 0 and 255, so the two cannot be confused.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs `path` with `argv` and exactly the environment `env`, and collects its
// standard output.
Ran runProgram(const std::string& path, const std::vector<std::string>& argv,
               const std::vector<std::string>& env) {
  // Both ends are close-on-exec, so the child does not inherit them as they are. The copy that
  // dup2 makes on standard output lacks that flag and is what the child writes to.
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return {};
  const UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  // The arrays hold pointers into the caller's strings, which must outlive the spawn call, and
  // both must end in a null pointer. The const_cast is there for the signature of posix_spawn,
  // which does not change the texts.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself and leaves the process id unusable on failure,
  // hence the test of the result and not of errno.
  const int spawned =
      ::posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before reading starts. While it is open the pipe
  // still has a writer, and the loop below would wait for an end of file that does not come.
  write_end.reset();
  if (spawned != 0) return {};

  Ran ran;
  std::array<char, 1024> buffer;
  for (;;) {
    // Output is drained before waitpid. The other order could deadlock: a child that fills the
    // pipe blocks in its write, while the parent waits for it to exit.
    const ssize_t n = ::read(read_end.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file, reached once each write end is closed. A real read error also ends the
    // loop, and what was collected so far is kept.
    if (n <= 0) break;
    ran.out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and is reported as -1.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// The real lookup: the program's folder is that of the link's target, not of
// the symbolic link through which it was started.
TEST(ConfigCandidatesTest, RealProgramStartedThroughSymbolicLink) {
  TempDir dir;
  // The temporary folder may itself be reached through a link. The child reports its resolved
  // location, so the expected texts must start from the resolved root as well.
  const std::string root = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(root + "/bin");
  std::filesystem::create_directories(root + "/links");
  const std::string program = root + "/bin/viewer";
  // A copy is run and not the built program itself, because the second half of the test has the
  // file removed.
  std::filesystem::copy_file(VORN_PRINT_CANDIDATES, program);
  const std::string link = root + "/links/viewer";
  std::filesystem::create_symlink(program, link);

  const Ran ran = runProgram(link, {link}, {"XDG_CONFIG_HOME=/xdg/cfg", "HOME=/home/user"});
  EXPECT_EQ(ran.status, 0);
  // The output names bin/, where the file lies, and not links/, through which it was started.
  // XDG_CONFIG_HOME also wins over HOME here, now by way of a real environment.
  EXPECT_EQ(ran.out, root + "/bin/vorn_viewer.json\n/xdg/cfg/VORNViewer/vorn_viewer.json\n");

  // Removed while it runs, the program still finds its folder.
  const Ran removed = runProgram(link, {link, program}, {"HOME=/home/user"});
  EXPECT_EQ(removed.status, 0);
  // Proves that the program file was really gone after the run. Otherwise the output check below
  // would say nothing about a removed program.
  EXPECT_FALSE(exists(program));
  EXPECT_EQ(removed.out,
            root + "/bin/vorn_viewer.json\n/home/user/.config/VORNViewer/vorn_viewer.json\n");
}

// ---------------------------------------------------------------------------
// Reading

constexpr char kGood[] = R"({"server": "http://good:8200", "created": "then"})";

// Two locations as loadConfig sees them: beside the program and in the
// configuration folder.
class LoadConfigTest : public ::testing::Test {
 protected:
  // Makes the folders but no files, so each test starts with two empty locations and decides what
  // to put there.
  LoadConfigTest()
      : first_(dir_ / "prog/vorn_viewer.json"), second_(dir_ / "cfg/VORNViewer/vorn_viewer.json") {
    makeFolders(folderOf(first_));
    makeFolders(folderOf(second_));
  }

  // Reads from disk afresh on each call, so a test can change the files and call it again.
  LoadedConfig load() const { return loadConfigFrom({first_, second_}); }

  // Must stay declared before the two paths: members are initialised in order of declaration, and
  // both paths are built from it.
  TempDir dir_;
  const std::string first_;
  const std::string second_;
};

// Each row puts a bad file first and a good one second, so only rejection of the first can lead to
// the second path. A record is rejected as a whole: with "created": 20250131 the valid server
// beside it is not used either.
TEST_F(LoadConfigTest, UnusableFirstFileIsPassedOver) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"array", R"([{"server": "http://a"}])"},
      {"number", "8200"},
      {"string", R"("http://a")"},
      {"true", "true"},
      {"null", "null"},
      {"empty object", "{}"},
      {"empty server", R"({"server": "", "created": "t"})"},
      {"null server", R"({"server": null, "created": "t"})"},
      {"numeric created", R"({"server": "http://a", "created": 20250131})"},
      {"server as an object", R"({"server": {"host": "a"}})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"server\": \"http://a\"}"},
      {"comment", "{\"server\": \"http://a\"} // remembered"},
      {"text after the value", R"({"server": "http://a"}x)"},
      {"two values", R"({"server": "http://a"}{})"},
      {"cut short by a failed write", R"({"server": "http://a")"},
      {"empty file", ""},
      {"only white space", " \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(first_, c.content);
    writeFile(second_, kGood);
    // Server, creation text and path are all checked, so a mixture of fields from both files would
    // be noticed.
    const LoadedConfig got = load();
    EXPECT_EQ(got.server, "http://good:8200");
    EXPECT_EQ(got.created, "then");
    EXPECT_EQ(got.path, second_);
  }
}

TEST_F(LoadConfigTest, MissingOrUnreadableFirstFileIsPassedOver) {
  writeFile(second_, kGood);
  EXPECT_EQ(load().path, second_);  // nothing beside the program

  std::filesystem::create_directory(first_);  // opens, but cannot be read
  EXPECT_EQ(load().path, second_);
}

// Whatever lies at a location that is not a regular file once links are
// followed is passed over at once: nothing there may block the launcher or
// feed it without end.
TEST_F(LoadConfigTest, NotARegularFileIsPassedOverWithoutBlocking) {
  writeFile(second_, kGood);
  for (const OddEntry& entry : kOddEntries) {
    SCOPED_TRACE(entry.name);
    // Clears what the previous row left. remove_all on a link deletes the link and not its target,
    // so the FIFO beside it needs a call of its own, or the next mkfifo on that name would fail.
    std::filesystem::remove_all(first_);
    std::filesystem::remove_all(first_ + ".fifo");
    const UniqueFd held = entry.make(first_);
    // The single read is checked first, to see that the entry was refused for its type; the full
    // lookup then shows that the search goes on. A blocking read would show up as a hanging test.
    EXPECT_EQ(readConfigCandidate(first_).state, CandidateState::kNotRegular);
    EXPECT_EQ(load().path, second_);
  }
}

// A settings record is well under a kilobyte; anything over 1 MiB is not
// read, so memory stays bounded.
TEST_F(LoadConfigTest, FileOverTheSizeLimitIsPassedOverUnread) {
  writeFile(second_, kGood);
  const std::string record = R"({"server": "http://big:8200"})";
  for (const std::size_t size : {kMaxSettingsBytes, kMaxSettingsBytes + 1}) {
    SCOPED_TRACE(size);
    // The 29 bytes of the record are filled up with blanks to the wanted size. White space after
    // the value is valid, so the file is a good record at either size and only its length can lead
    // to rejection.
    writeFile(first_, record + std::string(size - record.size(), ' '));
    const CandidateRead read = readConfigCandidate(first_);
    if (size > kMaxSettingsBytes) {
      EXPECT_EQ(read.state, CandidateState::kTooLarge);
      // Empty content shows that the file was refused before its text was taken over.
      EXPECT_EQ(read.content, "");
      EXPECT_EQ(load().path, second_);
    } else {
      // The limit is inclusive: a file of exactly kMaxSettingsBytes is still used, and one byte
      // more is refused.
      EXPECT_EQ(read.state, CandidateState::kUsable);
      EXPECT_EQ(load().server, "http://big:8200");
    }
  }
}

// What the per-candidate read reports for each reason to pass a file over.
TEST_F(LoadConfigTest, CandidateStates) {
  writeFile(dir_ / "blocker", "a file, not a folder");
  // The link points to itself, so following it fails with ELOOP without needing permissions, which
  // would not stop a test run as root.
  std::filesystem::create_symlink(dir_ / "loop", dir_ / "loop");
  writeFile(dir_ / "dotfiles.json", kGood);
  std::filesystem::create_symlink(dir_ / "dotfiles.json", dir_ / "link.json");
  writeFile(dir_ / "malformed.json", R"({"server": "http://a")");
  writeFile(dir_ / "no-server.json", R"({"created": "t"})");
  // The error number is set for files that could not be opened and is 0 once the text itself was
  // judged. Malformed and server-less files still hand back their content. ENOTDIR counts as
  // missing just like ENOENT, while ELOOP counts as unreadable.
  const struct {
    std::string path;
    CandidateState state;
    int error;
    std::string content;
    std::string server;
  } cases[] = {
      {dir_ / "absent.json", CandidateState::kMissing, ENOENT, "", ""},
      {dir_ / "blocker/vorn_viewer.json", CandidateState::kMissing, ENOTDIR, "", ""},
      {dir_ / "loop", CandidateState::kUnreadable, ELOOP, "", ""},
      {dir_ / "malformed.json", CandidateState::kMalformed, 0, R"({"server": "http://a")", ""},
      {dir_ / "no-server.json", CandidateState::kNoServer, 0, R"({"created": "t"})", ""},
      {dir_ / "link.json", CandidateState::kUsable, 0, kGood, "http://good:8200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const CandidateRead read = readConfigCandidate(c.path);
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.content, c.content);
    EXPECT_EQ(read.record.Server, c.server);
  }
  // A link is returned as the candidate path, not as its target.
  EXPECT_EQ(loadConfigFrom({dir_ / "link.json"}).path, dir_ / "link.json");
}

TEST_F(LoadConfigTest, FirstUsableFileWinsAsStored) {
  // Keys match without regard to case, and U+017F, the long s, folds to "s". For server "a",
  // Server "b", SERVER null the values are taken in turn: "b" replaces "a" and null leaves it, so
  // the result is "b". A "server" nested inside another value does not count.
  const struct {
    const char* name;
    std::string content;
    std::string server;
    std::string created;
  } cases[] = {
      {"blanks count as an address", R"({"server": "   "})", "   ", ""},
      {"not normalised", R"({"server": " Host:80/ ", "created": "x"})", " Host:80/ ", "x"},
      {"key Server", R"({"Server": "http://a"})", "http://a", ""},
      {"key SERVER", R"({"SERVER": "http://a", "CREATED": "t"})", "http://a", "t"},
      {"key with long s", "{\"\u017Ferver\": \"http://a\"}", "http://a", ""},
      {"other keys of any kind", R"({"port": [1, {"server": 2}], "ok": true, "server": "a"})", "a",
       ""},
      {"null created", R"({"server": "a", "created": null})", "a", ""},
      {"last string wins, later null changes nothing",
       R"({"server": "a", "Server": "b", "SERVER": null})", "b", ""},
      {"escapes decoded", R"({"server": "http:\/\/a\u0026b\u003c"})", "http://a&b<", ""},
      {"white space around", " \r\n\t{\"server\":\"a\"}\n\n", "a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(first_, c.content);
    writeFile(second_, kGood);
    // A good second file is in place too, so taking the first path shows order at work and not a
    // lack of choice.
    const LoadedConfig got = load();
    EXPECT_EQ(got.server, c.server);
    EXPECT_EQ(got.created, c.created);
    EXPECT_EQ(got.path, first_);
  }
}

TEST_F(LoadConfigTest, NothingUsableGivesThreeEmptyTexts) {
  writeFile(first_, R"({"server": ""})");
  // The first list has a file without an address and a path where nothing exists; the second has
  // no paths at all. Callers can therefore tell "nothing found" by the empty path alone.
  for (const std::vector<std::string>& candidates :
       {std::vector<std::string>{first_, second_}, std::vector<std::string>{}}) {
    const LoadedConfig got = loadConfigFrom(candidates);
    EXPECT_EQ(got.server, "");
    EXPECT_EQ(got.created, "");
    EXPECT_EQ(got.path, "");
  }
}

// ---------------------------------------------------------------------------
// Presets, through a whole resolution with the real reader and writer: which
// file gives the address, where the result is saved, and that a preset keeps
// the administrator's bytes.

enum PresetPlace { kProgramFile, kConfigFile, kSite, kEtc };
// A marker in place of file content: run compares against it and makes a FIFO instead of a regular
// file. It is no valid JSON, so it cannot be mistaken for a record.
constexpr char kFifo[] = "<a FIFO held open by a writer>";

// A program folder, a home and two preset folders in a temporary folder.
class PresetWorld {
 public:
  // All four folders exist from the start, so a save to a wrong place would succeed and be seen by
  // the checks, and not fail for want of a folder.
  PresetWorld() {
    paths_ = {{kProgramFile, dir_ / "prog/vorn_viewer.json"},
              {kConfigFile, dir_ / "home/.config/VORNViewer/vorn_viewer.json"},
              {kSite, dir_ / "site/VORNViewer/vorn_viewer.json"},
              {kEtc, dir_ / "etc/xdg/VORNViewer/vorn_viewer.json"}};
    for (const auto& [place, path] : paths_) makeFolders(folderOf(path));
  }

  // Lays out `files`, then runs resolveServer over the places with the preset
  // folders site/ and etc/xdg/ (site/ given relative when asked); discovery
  // finds `discovered`, the prompt is cancelled, `answering` pass the probe.
  Resolution run(const std::map<PresetPlace, std::string>& files, bool site_relative,
                 const std::set<std::string>& answering, const std::string& discovered) {
    for (const auto& [place, content] : files) {
      if (content == kFifo) {
        // The comma expression makes the FIFO first and then opens it for both directions, which
        // does not block. There is one held descriptor per world, so a second FIFO in a layout
        // would close the first one's writer.
        held_ = UniqueFd((::mkfifo(paths_[place].c_str(), 0644),
                          ::open(paths_[place].c_str(), O_RDWR | O_CLOEXEC)));
      } else {
        writeFile(paths_[place], content);
      }
    }
    const std::string dirs =
        (site_relative ? std::string("site") : dir_ / "site") + ":" + (dir_ / "etc/xdg");
    const std::string program = dir_ / "prog/launcher";
    const std::string home = dir_ / "home";
    // Loading sees own locations and presets together, while saving below is given the own
    // locations alone. That split is what keeps a preset from being a fallback target for a save.
    // The empty XDG value makes both calls use home.
    const std::vector<ConfigCandidate> candidates = settingsCandidatesFor(program, "", home, dirs);
    const std::vector<std::string> own = configCandidatesFor(program, "", home);
    // The relative entry "site" would lead to the real site/ folder from here. Without the change
    // of directory that row would pass merely because no file was found, and not because the entry
    // is ignored.
    const ScopedCwd cwd(dir_.path());
    return resolveServer(LaunchOps{
        .loadConfig = [&] { return loadConfigFrom(candidates); },
        .healthy =
            [&](std::string_view address) {
              // Noted in order of the calls, which lets a test check the sequence of probes. The
              // view is copied because the text behind it belongs to the caller.
              probed_.emplace_back(address);
              return answering.contains(std::string(address));
            },
        .discover =
            [&](std::chrono::milliseconds) {
              // Counted because discovery must not run while a stored address still answers; the
              // result alone would not show a needless search.
              ++discoveries_;
              return discovered;
            },
        .askText =
            [](const std::string&, const std::string&, const std::string&) {
              return TextAnswer{"", false};
            },
        .saveConfig =
            [&](const std::string& server, const std::string& created,
                const std::string& preferred) { saveConfigTo(server, created, preferred, own); },
        .timestamp = [] { return std::string("now"); },
        .openApp = [](const std::string&) { return std::string(); },
        .showError = [](const std::string&, const std::string&) {},
    });
  }

  const std::map<PresetPlace, std::string>& paths() const { return paths_; }
  const std::vector<std::string>& probed() const { return probed_; }
  int discoveries() const { return discoveries_; }

 private:
  TempDir dir_;
  std::map<PresetPlace, std::string> paths_;
  // Keeps the writer end of a FIFO open as long as the world lives, so that a blocking reader
  // would really hang during run.
  UniqueFd held_;
  std::vector<std::string> probed_;
  int discoveries_ = 0;
};

TEST(PresetTest, WhichFileGivesTheAddressAndWhereItIsSaved) {
  const std::string own = R"({"server": "10.0.0.9", "created": "before"})";
  const std::string preset = R"({"server": "10.0.0.50"})";
  const std::string other_preset = R"({"server": "10.0.0.60"})";
  const std::string kOwn = "http://10.0.0.9:8200";
  const std::string kPreset = "http://10.0.0.50:8200";
  const std::string kOtherPreset = "http://10.0.0.60:8200";
  const std::string kFound = "http://10.0.0.77:8200";
  const struct {
    const char* name;
    std::map<PresetPlace, std::string> files;
    bool site_relative;
    std::set<std::string> answering;
    std::string discovered;
    std::vector<std::string> want_probed;
    std::string want_address;
    int want_discoveries;
    std::optional<PresetPlace> want_saved;
  } cases[] = {
      {"no own file: the preset is used, nothing written",
       {{kEtc, preset}},
       false,
       {kPreset},
       kFound,
       {kPreset},
       kPreset,
       0,
       std::nullopt},
      {"the user's file before the preset",
       {{kConfigFile, own}, {kEtc, preset}},
       false,
       {kOwn, kPreset},
       kFound,
       {kOwn},
       kOwn,
       0,
       std::nullopt},
      {"the file beside the program before the preset",
       {{kProgramFile, own}, {kEtc, preset}},
       false,
       {kOwn, kPreset},
       kFound,
       {kOwn},
       kOwn,
       0,
       std::nullopt},
      {"own address fails: the preset next, before discovery, saved to the own file",
       {{kConfigFile, own}, {kEtc, preset}},
       false,
       {kPreset},
       kFound,
       {kOwn, kPreset},
       kPreset,
       0,
       kConfigFile},
      {"own address and preset fail: discovery, saved to the own file",
       {{kProgramFile, own}, {kEtc, preset}},
       false,
       {},
       kFound,
       {kOwn, kPreset},
       kFound,
       1,
       kProgramFile},
      {"the first usable folder first",
       {{kSite, other_preset}, {kEtc, preset}},
       false,
       {kOtherPreset, kPreset},
       kFound,
       {kOtherPreset},
       kOtherPreset,
       0,
       std::nullopt},
      {"a damaged first preset is passed over",
       {{kSite, R"({"server": "10.0.0.60")"}, {kEtc, preset}},
       false,
       {kPreset},
       kFound,
       {kPreset},
       kPreset,
       0,
       std::nullopt},
      {"a preset that is a FIFO is passed over without blocking",
       {{kSite, kFifo}, {kEtc, preset}},
       false,
       {kPreset},
       kFound,
       {kPreset},
       kPreset,
       0,
       std::nullopt},
      {"a relative entry of XDG_CONFIG_DIRS is ignored",
       {{kSite, other_preset}, {kEtc, preset}},
       true,
       {kOtherPreset, kPreset},
       kFound,
       {kPreset},
       kPreset,
       0,
       std::nullopt},
      // The test runs as root in CI: the preset could be written, and is not.
      {"the preset fails: discovery, saved where no-file saves go, the preset unchanged",
       {{kEtc, preset}},
       false,
       {},
       kFound,
       {kPreset},
       kFound,
       1,
       kProgramFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh world for each row, so that neither files nor recorded probes carry over.
    PresetWorld world;
    const Resolution r = world.run(c.files, c.site_relative, c.answering, c.discovered);
    EXPECT_EQ(r.address, c.want_address);
    EXPECT_EQ(world.probed(), c.want_probed);
    EXPECT_EQ(world.discoveries(), c.want_discoveries);
    // All four places are checked, not just the expected one. This catches a save that also
    // touched a second file.
    for (const auto& [place, path] : world.paths()) {
      SCOPED_TRACE(path);
      const auto laid = c.files.find(place);
      // Comparing an empty optional with a place gives false, so rows that expect no save go on to
      // the checks for untouched places.
      if (c.want_saved == place) {
        // The creation text is "now" because the timestamp stub returns it; even a file that held
        // "before" gets the new one.
        EXPECT_EQ(readFile(path), encodeConfig({c.want_address, "now"}));
      } else if (laid == c.files.end()) {
        EXPECT_FALSE(exists(path));
      } else if (laid->second == kFifo) {
        // A type check stands in for a content check here, since reading the FIFO would block.
        EXPECT_TRUE(S_ISFIFO(statOf(path).st_mode));
      } else {
        EXPECT_EQ(readFile(path), laid->second);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Writing

TEST(EncodeConfigTest, ExactBytes) {
  const std::string full = encodeConfig({"http://192.168.1.10:8200", "2025-01-31T09:15:00+07:00"});
  EXPECT_EQ(full,
            "{\n"
            "  \"server\": \"http://192.168.1.10:8200\",\n"
            "  \"created\": \"2025-01-31T09:15:00+07:00\"\n"
            "}");
  // The sum is 2 for the opening line, 40 for the server line, 41 for the created line and 1 for
  // the closing brace. There is no newline at the end.
  EXPECT_EQ(full.size(), 84u);

  const std::string bare = encodeConfig({"http://192.168.1.10:8200", ""});
  EXPECT_EQ(bare, "{\n  \"server\": \"http://192.168.1.10:8200\"\n}");
  // With the creation text empty its whole line goes, and so does the comma: 2 + 39 + 1 bytes.
  EXPECT_EQ(bare.size(), 42u);

  // The two fields differ when empty: created is left out, but server is written as an empty text.
  EXPECT_EQ(encodeConfig({}), "{\n  \"server\": \"\"\n}");
}

TEST(EncodeConfigTest, EscapesExactlyTheListedCharacters) {
  // The last three pieces are invalid UTF-8: a lone byte, a lead byte followed by "(", and an
  // encoded surrogate. Each bad byte becomes one U+FFFD, 1 + 1 + 3 in all, and the "(" survives.
  // DEL, U+0085, U+00A0 and the slash look like candidates for escaping but are written as they
  // are.
  const std::string server =
      "http://h/?a=1&b=<x>"
      "\"\\"
      "\b\f\n\r\t"
      "\x01\x1b\x1f\x7f"
      "\u2028\u2029\u0085\u00a0"
      "/\u00e9\U0001F600"
      "\xff"
      "\xc3("
      "\xed\xa0\x80";
  const std::string encoded =
      "http://h/?a=1\\u0026b=\\u003cx\\u003e"
      "\\\"\\\\"
      "\\b\\f\\n\\r\\t"
      "\\u0001\\u001b\\u001f\x7f"
      "\\u2028\\u2029\u0085\u00a0"
      "/\u00e9\U0001F600"
      "\\ufffd"
      "\\ufffd("
      "\\ufffd\\ufffd\\ufffd";
  EXPECT_EQ(encodeConfig({server, "a<b"}),
            "{\n  \"server\": \"" + encoded + "\",\n  \"created\": \"a\\u003cb\"\n}");

  // What is written reads back the same, each stray byte as U+FFFD.
  TempDir dir;
  const std::string path = dir / "vorn_viewer.json";
  saveConfigTo(server, "a<b", path, {});
  const std::string replacement = "\uFFFD";
  // The byte 0xFF does not occur in valid UTF-8, so the search finds the first bad byte and the
  // part before it must come back unchanged. Two replacements and "(" follow, and the loop adds
  // the three for the surrogate.
  std::string want = server.substr(0, server.find('\xff')) + replacement + replacement + "(";
  for (int i = 0; i < 3; ++i) want += replacement;
  const LoadedConfig got = loadConfigFrom({path});
  EXPECT_EQ(got.server, want);
  EXPECT_EQ(got.created, "a<b");
}

TEST(SaveConfigTest, PathsTriedInOrderWithRepeats) {
  using List = std::vector<std::string>;
  const struct {
    const char* name;
    std::string preferred;
    List candidates;
    List want;
  } cases[] = {
      {"no preferred path", "", {"P", "C"}, {"P", "C"}},
      {"read from beside the program", "P", {"P", "C"}, {"P", "P", "C"}},
      {"read from the configuration folder", "C", {"P", "C"}, {"C", "P", "C"}},
      {"preferred elsewhere", "X", {"P"}, {"X", "P"}},
      {"nowhere", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The preferred path is put in front without removing it from the rest, so "P" before {"P",
    // "C"} is tried twice. An empty preferred path adds nothing, not even an empty entry.
    EXPECT_EQ(savePaths(c.preferred, c.candidates), c.want);
  }
}

TEST(SaveConfigTest, WritesExactBytesAndCreatesFolders) {
  // Fixes the mask so that the folder modes are predictable: 0777 without 022 is 0755. The file is
  // expected at 0600, which this mask would not produce from a wider default.
  const ScopedUmask mask(022);
  TempDir dir;
  const std::string path = dir / "cfg/VORNViewer/vorn_viewer.json";
  saveConfigTo("http://192.168.1.10:8200", "2025-01-31T09:15:00+07:00", "", {path});
  EXPECT_EQ(readFile(path),
            "{\n  \"server\": \"http://192.168.1.10:8200\",\n"
            "  \"created\": \"2025-01-31T09:15:00+07:00\"\n}");
  EXPECT_EQ(modeOf(path), 0600u);  // the address may hold a password
  EXPECT_EQ(modeOf(dir / "cfg"), 0755u);
  EXPECT_EQ(modeOf(dir / "cfg/VORNViewer"), 0755u);

  // A longer earlier file is cut, not overwritten in part.
  saveConfigTo("http://192.168.1.10:8200", "", path, {});
  // The earlier file had 84 bytes and this record has 42. Without truncation the second half of
  // the old text would still follow the closing brace.
  EXPECT_EQ(readFile(path), "{\n  \"server\": \"http://192.168.1.10:8200\"\n}");
}

TEST(SaveConfigTest, ExistingFileKeepsModeOwnerAndIdentity) {
  const ScopedUmask mask(022);
  // Mode 0664 is the telling one: under mask 022 a newly created file would lose the group write
  // bit, so the mode can only survive if the old file is kept.
  for (const unsigned mode : {0600u, 0644u, 0664u}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string path = dir / "vorn_viewer.json";
    writeFile(path, "old", mode);
    // Only root can hand the file to somebody else; the owner must survive.
    const bool chowned = ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
    // Taken after the change of owner, so that it describes the file exactly as the save finds it.
    const struct stat before = statOf(path);

    saveConfigTo("http://a", "", path, {});
    const struct stat after = statOf(path);
    EXPECT_EQ(readFile(path), "{\n  \"server\": \"http://a\"\n}");
    EXPECT_EQ(after.st_mode & 07777u, mode);
    EXPECT_EQ(after.st_ino, before.st_ino);  // written in place, not replaced
    // Checked just when the owner was really changed. For an ordinary user chown is not attempted
    // and the rest of the test still holds.
    if (chowned) {
      EXPECT_EQ(after.st_uid, 65534u);
      EXPECT_EQ(after.st_gid, 65534u);
    }
  }
}

TEST(SaveConfigTest, FailedPathsFallThroughAndFirstSuccessEnds) {
  TempDir dir;
  writeFile(dir / "blocker", "not a folder");
  std::filesystem::create_directory(dir / "folder");
  const std::string good = dir / "ok/VORNViewer/vorn_viewer.json";
  const std::string later = dir / "later.json";

  // The walk goes through four paths: a file stands where the first needs a folder, the second is
  // itself a folder, the third works once its parents are made, and the fourth must not be
  // reached.
  saveConfigTo("http://a", "", dir / "blocker/vorn_viewer.json", {dir / "folder", good, later});
  EXPECT_EQ(readFile(good), "{\n  \"server\": \"http://a\"\n}");
  EXPECT_EQ(readFile(dir / "blocker"), "not a folder");
  // Guards the stop after the first success; a save that went on would leave a second copy of the
  // record here.
  EXPECT_FALSE(exists(later));

  // Every path failing, or none to try, is silent.
  saveConfigTo("http://a", "", dir / "folder", {dir / "blocker/x"});
  saveConfigTo("http://a", "", "", {});
}

// A location whose entry is no regular file once links are followed counts
// as unwritable: the next path is tried, no open blocks, and nothing goes
// into a FIFO or a device.
TEST(SaveConfigTest, NotARegularFileCountsAsUnwritable) {
  const std::string want = "{\n  \"server\": \"http://a\"\n}";
  for (const OddEntry& entry : kOddEntries) {
    SCOPED_TRACE(entry.name);
    TempDir dir;
    const std::string odd = dir / "vorn_viewer.json";
    const UniqueFd held = entry.make(odd);
    // A reader on the FIFO, so that an open for writing would succeed.
    const UniqueFd reader(::open(odd.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    saveConfigTo("http://a", "", odd, {dir / "next.json"});
    // Opening a FIFO or /dev/null for writing can succeed, so the record arriving here shows that
    // the type of the entry decided and not a failed open.
    EXPECT_EQ(readFile(dir / "next.json"), want);
    // Opening a socket by its path fails, which leaves the reader empty, and the other non-FIFO
    // entries are filtered out by type.
    if (reader && S_ISFIFO(statOf(odd).st_mode)) {
      char byte;
      // An empty FIFO gives 0 when there is no writer and -1 when one is held open, as the
      // descriptor does not block. A result of 1 means that a byte arrived.
      EXPECT_LT(::read(reader.get(), &byte, 1), 1) << "something was written into the FIFO";
    }
  }
}

// Settings kept in a dotfiles folder: a link to a regular file is read, and
// written through in place, the link staying a link.
TEST(SaveConfigTest, SymbolicLinkToARegularFileIsWrittenThrough) {
  TempDir dir;
  const std::string target = dir / "dotfiles/vorn_viewer.json";
  const std::string link = dir / "cfg/vorn_viewer.json";
  makeFolders(dir / "dotfiles");
  makeFolders(dir / "cfg");
  // Mode 0640 differs from the 0600 of a newly saved file, so a replaced target would show in the
  // mode as well as in the inode.
  writeFile(target, R"({"server": "http://old"})", 0640);
  std::filesystem::create_symlink(target, link);
  const struct stat before = statOf(target);

  const LoadedConfig loaded = loadConfigFrom({link});
  EXPECT_EQ(loaded.server, "http://old");
  EXPECT_EQ(loaded.path, link);
  // The link's own path goes back in as the preferred one, as happens after a real load. This is
  // where the link could be replaced by a regular file, which the next check rules out.
  saveConfigTo("http://new", "", loaded.path, {dir / "elsewhere.json"});
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readFile(target), "{\n  \"server\": \"http://new\"\n}");
  EXPECT_EQ(statOf(target).st_ino, before.st_ino);
  EXPECT_EQ(modeOf(target), 0640u);
  // The write through the link counts as a success, so the fallback must stay unused.
  EXPECT_FALSE(exists(dir / "elsewhere.json"));
}

// Runs `body` in a child process that the file permissions bind: as user and
// group 65534 without supplementary groups when the test runs as root (whom
// permissions do not stop), else as the test's own user. `reach` must be
// reachable for that user and `locked` must not be writable. Returns why that
// could not be arranged, or nothing once the child ran `body`.
std::optional<std::string> runUnprivileged(const std::string& reach, const std::string& locked,
                                           const std::function<void()>& body) {
  // Exit codes are the child's one way to say how far it got. A gtest failure inside the child
  // would stay in its own copy of memory, so callers must check the files afterwards.
  enum : int { kRan = 0, kCannotDrop = 3, kCannotReach = 4, kStillPrivileged = 5 };
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    // The order matters: groups first, then the group, then the user. After setuid the process
    // lacks the right to change its groups, and it would keep those of root.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(kCannotDrop);
    }
    // access judges by the real user id, which setuid also changed when called as root. For a
    // folder X_OK means permission to pass through it.
    if (::access(reach.c_str(), X_OK) != 0) ::_exit(kCannotReach);
    // Here a successful check is the bad outcome: a process that can still write to a locked
    // folder would make the permission tests meaningless.
    if (::access(locked.c_str(), W_OK) == 0) ::_exit(kStillPrivileged);
    // The child leaves through _exit afterwards, so it neither returns into the test runner nor
    // runs destructors that would delete the parent's temporary folder or flush its buffered
    // output twice.
    body();
    ::_exit(kRan);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is kept apart, because the exit status would have no meaning then.
  if (!WIFEXITED(status)) return "the unprivileged child died";
  switch (WEXITSTATUS(status)) {
    case kRan:
      return std::nullopt;
    case kCannotDrop:
      return "cannot switch to user and group 65534 (no such user mapped?)";
    case kCannotReach:
      return "the temporary folder is not reachable for the unprivileged user";
    case kStillPrivileged:
      return "the child still writes through permissions";
    default:
      return "the unprivileged child failed";
  }
}

TEST(SaveConfigTest, UnwritableLocationsFallThroughToTheNextPath) {
  // One enum names both the file made read-only and the place where the record must end up;
  // kNowhere stands for "none" in either role.
  enum Place { kNowhere, kProgram, kConfig };
  // In the second row the configuration file has mode 0444. Its folder is writable, yet the save
  // must go to the program's folder, because a file is written in place and a refused file is not
  // replaced through its folder.
  const struct {
    const char* name;
    bool program_folder_writable;
    bool config_home_writable;
    Place read_only_file;  // also where the record was read from: the preferred path
    Place want_saved;
  } cases[] = {
      {"system-wide install, nothing saved yet", false, true, kNowhere, kConfig},
      {"read from the configuration folder, file now read-only", true, true, kConfig, kProgram},
      {"read from beside the program, file now read-only", true, true, kProgram, kConfig},
      {"both locations unwritable", false, false, kNowhere, kNowhere},
  };
  constexpr char kOld[] = R"({"server": "http://old"})";
  const std::string want = "{\n  \"server\": \"http://new\",\n  \"created\": \"now\"\n}";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string program_folder = dir / "prog";
    const std::string config_home = dir / "home";
    // Serves no save. It is there for the child to prove that permissions really bind it.
    const std::string locked = dir / "locked";
    for (const std::string& folder : {program_folder, config_home, locked}) {
      std::filesystem::create_directory(folder);
    }
    const std::string program_file = program_folder + "/vorn_viewer.json";
    const std::string config_file = config_home + "/.config/VORNViewer/vorn_viewer.json";
    std::string preferred;
    if (c.read_only_file != kNowhere) {
      preferred = c.read_only_file == kProgram ? program_file : config_file;
      // Folders and file are made before the modes are tightened, since an ordinary user could no
      // longer create anything in a folder of mode 0555.
      makeFolders(folderOf(preferred));
      writeFile(preferred, kOld, 0444);
    }
    // The folders the save may need to enter or create files in.
    ::chmod((config_home + "/.config").c_str(), 0777);
    ::chmod((config_home + "/.config/VORNViewer").c_str(), 0777);
    ::chmod(program_folder.c_str(), c.program_folder_writable ? 0777 : 0555);
    ::chmod(config_home.c_str(), c.config_home_writable ? 0777 : 0555);
    ::chmod(locked.c_str(), 0555);

    // Only the save runs in the child. The expectations stay in the parent, where a failure is
    // reported.
    const auto skipped = runUnprivileged(dir.path(), locked, [&] {
      saveConfigTo("http://new", "now", preferred, {program_file, config_file});
    });
    // GTEST_SKIP returns from the test, so the remaining rows are skipped as well; what prevents
    // one row would prevent the others too.
    if (skipped) GTEST_SKIP() << "needs an unprivileged user: " << *skipped;

    // With kNowhere the text is empty and equals neither path, so the loop below then demands that
    // nothing was saved.
    const std::string saved = c.want_saved == kProgram  ? program_file
                              : c.want_saved == kConfig ? config_file
                                                        : "";
    for (const std::string& path : {program_file, config_file}) {
      SCOPED_TRACE(path);
      if (path == saved) {
        EXPECT_EQ(readFile(path), want);
      } else if (path == preferred) {
        // The read-only file was refused, so it must still hold the old record in full and not be
        // cut short.
        EXPECT_EQ(readFile(path), kOld);
      } else {
        EXPECT_FALSE(exists(path));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Timestamp text

TEST(TimestampTextTest, OffsetsWithoutZoneFiles) {
  // POSIX zone texts count west as positive, the reverse of the printed offset: "IST-5:30" gives
  // +05:30 and "<-0330>3:30" gives -03:30. From 02:15 UTC the first leads to 07:45 and the second
  // to 22:45 on the day before, so the date has to move too.
  const struct {
    const char* zone;
    std::time_t when;
    const char* want;
  } cases[] = {
      {"UTC0", 1738289700, "2025-01-31T02:15:00Z"},
      {"UTC0", 1736046245, "2025-01-05T03:04:05Z"},  // every field padded
      {"IST-5:30", 1738289700, "2025-01-31T07:45:00+05:30"},
      {"<-0330>3:30", 1738289700, "2025-01-30T22:45:00-03:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // Must be in force before timestampText converts the time, and it ends with each row, so the
    // zones do not mix.
    const ScopedTimeZone zone(c.zone);
    EXPECT_EQ(timestampText(c.when), c.want);
  }
}

TEST(TimestampTextTest, NamedZones) {
  // The files are checked first because a C library may quietly treat an unknown zone name as UTC,
  // which would look like a wrong offset and not like a missing package.
  for (const char* file : {"UTC", "Asia/Ho_Chi_Minh", "America/New_York"}) {
    if (!exists(std::string("/usr/share/zoneinfo/") + file)) {
      GTEST_SKIP() << "no zone file /usr/share/zoneinfo/" << file << " (install tzdata)";
    }
  }
  // New York appears twice to show that the offset belongs to the moment and not to the zone:
  // -05:00 in January and, with daylight saving time, -04:00 in July, where 12:00 UTC becomes
  // 08:00.
  const struct {
    const char* zone;
    std::time_t when;
    const char* want;
  } cases[] = {
      {"UTC", 1738289700, "2025-01-31T02:15:00Z"},
      {"Asia/Ho_Chi_Minh", 1738289700, "2025-01-31T09:15:00+07:00"},
      {"America/New_York", 1738289700, "2025-01-30T21:15:00-05:00"},
      {"America/New_York", 1752580800, "2025-07-15T08:00:00-04:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    const ScopedTimeZone zone(c.zone);
    EXPECT_EQ(timestampText(c.when), c.want);
  }
}

}  // namespace
}  // namespace vorn
