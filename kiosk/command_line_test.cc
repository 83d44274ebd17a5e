#include "kiosk/command_line.h"

#include <gtest/gtest.h>

namespace vorn::kiosk {
namespace {

TEST(CommandLineTest, TakesALoneHelpOrVersionAndNamesTheFirstWrongArgument) {
  using Request = CommandLine::Request;
  const struct {
    std::vector<std::string_view> args;
    Request request;
    const char* error;
  } cases[] = {
      {{}, Request::kRun, ""},
      {{"--help"}, Request::kHelp, ""},
      {{"--version"}, Request::kVersion, ""},
      {{"--kiosk"}, Request::kUsageError, "đối số không hợp lệ: --kiosk"},
      {{"--help", "x"}, Request::kUsageError, "đối số không hợp lệ: x"},
      {{"foo", "--help"}, Request::kUsageError, "đối số không hợp lệ: foo"},
      {{"foo", "bar"}, Request::kUsageError, "đối số không hợp lệ: foo"},
      {{"--version", "--help"}, Request::kUsageError, "đối số không hợp lệ: --help"},
      {{"--help", "--help"}, Request::kUsageError, "đối số không hợp lệ: --help"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const std::string_view arg : c.args) trace += std::string(arg) + " ";
    SCOPED_TRACE(trace);
    const CommandLine line = parseCommandLine(c.args);
    EXPECT_EQ(line.request, c.request);
    EXPECT_EQ(line.error, c.error);
  }
}

}  // namespace
}  // namespace vorn::kiosk
