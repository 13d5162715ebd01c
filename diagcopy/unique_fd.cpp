/*
 * The close-and-replace step used by the destructor, by move assignment and by reset.
 */
#include "unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace diagcopy {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    const int error = errno;
    close(fd_);
    errno = error;
  }
  fd_ = fd;
}

}  // namespace diagcopy
