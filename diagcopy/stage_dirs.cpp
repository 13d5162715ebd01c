/*
 * Wraps make_dir_fd with the failure message both stages log. create_missing_dir first logs that
 * the directory is absent, then defers to create_dir_logged.
 */
#include "stage_dirs.h"

#include <cerrno>
#include <cstring>

#include "diag_files.h"
#include "diag_log.h"

namespace diagcopy {

UniqueFd create_dir_logged(const char* op, android_LogPriority priority, int dir_fd,
                           const char* name, const char* path, mode_t mode) {
  UniqueFd made = dir_fd >= 0 ? make_dir_fd(dir_fd, name, mode) : UniqueFd();
  if (!made) DIAG_LOG(priority, "%s: can not create '%s' : %s", op, path, std::strerror(errno));
  return made;
}

UniqueFd create_missing_dir(const char* op, android_LogPriority priority, int dir_fd,
                            const char* name, const char* path, mode_t mode) {
  // Saved because the log call may change errno, which create_dir_logged reports when dir_fd is
  // not open.
  const int error = errno;  // the reason for a `dir_fd` that is not open
  DIAG_LOG(priority, "%s: dir_name = '%s' does not exist, create it", op, path);
  errno = error;
  return create_dir_logged(op, priority, dir_fd, name, path, mode);
}

}  // namespace diagcopy
