// Reading the process's environment.
#ifndef VIEWER_ENVIRONMENT_H_
#define VIEWER_ENVIRONMENT_H_

#include <string_view>

namespace vorn {

// The value of the environment variable `name`; the empty text when it is
// unset. Valid until the environment changes.
std::string_view environmentValue(const char* name);

}  // namespace vorn

#endif  // VIEWER_ENVIRONMENT_H_
