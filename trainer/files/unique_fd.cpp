/*
 * Closes an owned descriptor without changing errno, and writes a whole buffer.
 */
#include "files/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace kelmo {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      // An interrupted write retries the same bytes; a short write moves past those taken.
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace kelmo
