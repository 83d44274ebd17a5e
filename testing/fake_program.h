// Fake programs for the tests of process start, dialogs and the dashboard
// window: copies of one small recorder executable (fake_program_main.cc)
// installed under the names that the launcher looks up.
#ifndef TESTING_FAKE_PROGRAM_H_
#define TESTING_FAKE_PROGRAM_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::testing {

// Installs the recorder at `path` (mode 0755); each run writes `output` to
// its standard output and exits with `exit_status`.
void installFakeProgram(const std::string& path, std::string_view output = "", int exit_status = 0);

// Makes run number `run` (1 for the first) of the fake at `path` write
// `output` and exit with `exit_status`, in place of what installFakeProgram
// gave; other runs are unchanged.
void scriptFakeRun(const std::string& path, int run, std::string_view output, int exit_status);

// The arguments of the fake's latest run, argument zero first; empty when it
// has not run (yet).
std::vector<std::string> fakeArgs(const std::string& path);

// The arguments of run number `run`; empty when there was no such run.
std::vector<std::string> fakeArgs(const std::string& path, int run);

// How many runs of the fake have recorded their arguments.
int fakeRuns(const std::string& path);

// The descriptors that the fake had open, one "N TARGET" line each.
std::string fakeDescriptors(const std::string& path);

// A signal set of the fake at the start of its latest run, as the line
// `name` of /proc/self/status gives it in hexadecimal: "SigBlk" the blocked
// signals ("0000000000000000" for none), "SigIgn" the ignored ones. Empty
// when it has not run.
std::string fakeSignals(const std::string& path, std::string_view name);

// Waits until the fake at `path` has recorded a run, polling for at most
// `limit`. Returns whether it did.
bool waitForFakeRun(const std::string& path,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits until the fake at `path` has recorded `count` runs, polling for at
// most `limit`. Returns whether it did.
bool waitForFakeRuns(const std::string& path, int count,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// Marks every descriptor above 2 that the test process holds close-on-exec,
// so that a descriptor left open by whoever started the tests does not show
// up in a child's record as if the launcher had leaked it.
void keepInheritedDescriptorsFromChildren();

}  // namespace vorn::testing

#endif  // TESTING_FAKE_PROGRAM_H_
