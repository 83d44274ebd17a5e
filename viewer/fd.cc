#include "viewer/fd.h"

#include <unistd.h>

namespace vorn {

int UniqueFd::reset(int fd) {
  const int old = std::exchange(fd_, fd);
  return old >= 0 ? ::close(old) : 0;
}

}  // namespace vorn
