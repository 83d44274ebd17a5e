// Assertions on report text, shared by the doctor's tests.
#ifndef TOOLS_DOCTOR_REPORT_TEST_UTIL_H_
#define TOOLS_DOCTOR_REPORT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vorn::doctor {

// Whether `part` is in the report `text`; a failure shows the whole report.
inline ::testing::AssertionResult has(const std::string& text, std::string_view part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << part << "\" is not in:\n" << text;
}

// Whether `part` is missing from the report `text`.
inline ::testing::AssertionResult lacks(const std::string& text, std::string_view part) {
  if (text.find(part) == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << part << "\" is in:\n" << text;
}

}  // namespace vorn::doctor

#endif  // TOOLS_DOCTOR_REPORT_TEST_UTIL_H_
