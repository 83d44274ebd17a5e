/*
 * Wraps getenv so that an unset variable's null never reaches std::string_view.
 */
#include "viewer/environment.h"

#include <cstdlib>

namespace vorn {

std::string_view environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace vorn
