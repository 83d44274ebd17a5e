/*
 * Splits the emulator's command into words once, on first use, and puts them before a program's
 * arguments; with no words, the arguments come back as given.
 */
#include "testing/emulator.h"

#include <cstdlib>
#include <sstream>

#ifndef VORN_EMULATOR
#define VORN_EMULATOR ""
#endif

namespace vorn::testing {

const std::vector<std::string>& emulator() {
  static const std::vector<std::string> words = [] {
    const char* from_env = std::getenv("VORN_EMULATOR");
    // Set to nothing, the variable still replaces the built-in command.
    std::istringstream text(from_env != nullptr ? from_env : VORN_EMULATOR);
    std::vector<std::string> split;
    for (std::string word; text >> word;) split.push_back(word);
    return split;
  }();
  return words;
}

std::vector<std::string> emulated(std::vector<std::string> argv) {
  argv.insert(argv.begin(), emulator().begin(), emulator().end());
  return argv;
}

}  // namespace vorn::testing
