// Tests of a cross build run under a user-mode emulator (the arm64 preset:
// qemu-aarch64). The kernel does not start a program of the other
// architecture by itself, so a test that starts a program of this build puts
// the emulator in front of it; the fakes and helpers that tests start are
// programs of this machine. Some results differ under the emulator for
// reasons of the emulator alone (posix_spawn's vfork becomes a fork, so a
// failed start is seen as exit status 127; memory figures measure the
// emulator): such tests skip there, saying so.
#ifndef TESTING_EMULATOR_H_
#define TESTING_EMULATOR_H_

#include <string>
#include <vector>

namespace vorn::testing {

// The emulator's command words: those of the VORN_EMULATOR environment
// variable, split at spaces, when it is set (the native end-to-end harness
// that runs a cross-built launcher), else those the tests were built with
// (a cross build's CMAKE_CROSSCOMPILING_EMULATOR); empty on a native run.
const std::vector<std::string>& emulator();

// Whether programs of the build under test run under an emulator.
inline bool underEmulator() { return !emulator().empty(); }

// `argv` with the emulator's words in front (unchanged on a native run), to
// start a program of the build under test.
std::vector<std::string> emulated(std::vector<std::string> argv);

}  // namespace vorn::testing

#endif  // TESTING_EMULATOR_H_
