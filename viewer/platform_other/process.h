// Finding and starting programs. Programs are always started directly with
// an argument vector, never through a shell; no descriptor of the launcher's
// leaks into them, and each starts with no signal blocked, whatever mask the
// launcher inherited; the dispositions of signals are passed on as inherited.
#ifndef VIEWER_PLATFORM_OTHER_PROCESS_H_
#define VIEWER_PLATFORM_OTHER_PROCESS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// The result of a program lookup: the path found, or an error text.
struct LookupResult {
  std::string path;
  std::string error;  // empty when found
  bool found() const { return error.empty(); }
};

// Looks `name` up on PATH: the first entry holding a non-folder file of that
// name that the user may execute decides; when that entry is empty or
// relative the lookup fails, so a program is never taken from the current
// folder. PATH unset or empty finds nothing. Nothing is cached. The path found
// is the entry joined with the name and cleaned. The error names the program:
// `exec: "name": executable file not found in $PATH`, or, when the deciding
// entry is relative, that it resolves to the current folder.
LookupResult lookPath(std::string_view name);

// The same rule over `path_list`, a list of folders in the form of PATH.
LookupResult lookPathIn(std::string_view name, std::string_view path_list);

// The running program's file: the target of /proc/self/exe, where every
// symbolic link is resolved. The empty text when the link cannot be read.
// Once the file is gone the kernel appends " (deleted)", which is kept.
std::string programPath();

// The outcome of running a child and waiting for it.
struct RunResult {
  bool started = false;  // false when the program could not be executed
  int exit_status = -1;  // the exit status; -1 when it died by a signal
  std::string output;    // captured standard output, where asked for
  std::string error;     // why it could not be started
  bool timed_out = false;  // ended by us when its time limit passed
  bool succeeded() const { return started && exit_status == 0; }
};

// A child's environment: one "NAME=value" text per variable.
using Environment = std::vector<std::string>;

// The launcher's own environment with the variable `name` set to `value`:
// every entry of that name is dropped and "name=value" added at the end; all
// other entries are kept as they are, in their order.
Environment environmentWith(std::string_view name, std::string_view value);

// Runs `path` with `argv` (argv[0] included) and waits for it; the child is
// always reaped. It inherits the working folder, and the launcher's
// environment unless `env` is given. Standard input is the null device;
// standard output and error are the null device too. When the program cannot
// be executed, `started` is false and `error` reads "fork/exec PATH: reason"
// (e.g. "exec format error" for an executable file that is no program).
RunResult runAndWait(const std::string& path, const std::vector<std::string>& argv,
                     const std::optional<Environment>& env = std::nullopt);

// As runAndWait, but standard output is collected into RunResult::output
// (everything the child writes until it ends); standard error is dropped.
RunResult runAndCapture(const std::string& path, const std::vector<std::string>& argv,
                        const std::optional<Environment>& env = std::nullopt);

// As runAndCapture, for a program that may hang: the child gets `limit` to
// end. It runs in a process group of its own, which is killed (SIGKILL) before
// the call returns, so that nothing it started outlives the call. A child
// still running at the limit is killed with it: `timed_out` is then true,
// `exit_status` -1 and `output` what came before. A child that ended in time
// keeps its status, even when something it started held its output open
// until the limit. `env`, when given, is the child's whole environment.
RunResult runAndCapture(const std::string& path, const std::vector<std::string>& argv,
                        std::chrono::milliseconds limit,
                        const std::optional<Environment>& env = std::nullopt);

// What became of a program in the first moments after its start.
struct StartOutcome {
  enum class State {
    kNotStarted,  // it could not be executed: see `error`
    kRunning,     // still running when the watch ended
    kExited,      // it exited within the watch, with status `code`
    kSignalled,   // it was killed within the watch, by signal `code`
  };
  State state = State::kNotStarted;
  int code = 0;
  std::string error;  // why it could not be executed
};

// Starts `path` with `argv`; standard input, output and error are the null
// device, and the child stays in the launcher's process group and outlives
// it. Then watches the child for at most `watch`: a child that ends within
// it is reaped and its end returned at once; one still running when the
// watch ends is left alone, never signalled and never waited for again
// (kRunning); the launcher exits soon after, and init (or the session's
// subreaper) reaps it. The watch sleeps until the child ends or the watch
// is over (SIGCHLD, blocked, taken by sigtimedwait); it neither polls nor
// installs a signal handler. With SIGCHLD ignored (see takeBackChildSignal)
// the kernel reaps the child as it ends, unseen: the watch then lasts its
// whole length and the child counts as running.
// When the program cannot be executed, `error` names it and the
// system's reason, as runAndWait's does.
StartOutcome startWatched(const std::string& path, const std::vector<std::string>& argv,
                          std::chrono::milliseconds watch);

// A child that startChild started: its process id, or -1 and why not.
struct StartedChild {
  int pid = -1;
  std::string error;  // "fork/exec PATH: reason" when it could not be executed
};

// Starts `path` with `argv` as the leader of a process group of its own and
// returns at once; the caller owns the child: it must reap it, and may end
// the whole group by its id. Standard input is the null device; standard
// output and error are `output`, or the null device when it is -1. The
// descriptors `extra` become the child's 3, 4, ... in their order (a pipe's
// ends, say); nothing else of the caller's reaches it.
StartedChild startChild(const std::string& path, const std::vector<std::string>& argv,
                        const std::vector<int>& extra, int output = -1);

// Waits at most `limit` for `pid`, a child of the caller's, to end, and
// reaps it when it has; says whether it did. A child that has ended but
// that a tracer (ptrace) still holds counts as running, since the kernel
// hands it to its parent only when the tracer lets go: it is then left
// unreaped. Sleeps on SIGCHLD, as the waits above do.
bool reapWithin(int pid, std::chrono::milliseconds limit);

// Sets SIGCHLD back to its default disposition when it is ignored (a
// handler, which the launcher never installs, is left alone). With SIGCHLD
// ignored, which exec passes on from a parent that ignored it, the kernel
// reaps every child as it ends: the waits above then get no status, or
// none in time. Called once, first thing in main; children inherit the
// default, as programs expect. A failed sigaction leaves the disposition as
// it was.
void takeBackChildSignal();

// Blocks SIGCHLD in the calling thread, for good. The waits above sleep
// until SIGCHLD is pending and take it with sigtimedwait; a thread that
// leaves it unblocked (one that a library starts, such as libcurl's
// resolver) would be handed the signal instead, discard it, and leave the
// wait to run to its limit. Called first thing in main, before any thread
// exists, so that every thread inherits the mask; children still start with
// no signal blocked. Cannot fail.
void blockChildSignal();

// Opens each of the standard descriptors 0, 1 and 2 that is closed on the
// null device, read and write, so that no socket, pipe or settings file
// opened later takes its number and gets the console's reads and writes.
// Called first thing in main. When the null device cannot be opened the
// descriptors stay closed; the starts above still give children their own.
void openStandardDescriptors();

}  // namespace vorn

#endif  // VIEWER_PLATFORM_OTHER_PROCESS_H_
