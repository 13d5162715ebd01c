// Creating the copier's directories on shared storage, with the messages
// both stages log about it.
#ifndef DIAGCOPY_STAGE_DIRS_H_
#define DIAGCOPY_STAGE_DIRS_H_

#include <android/log.h>
#include <sys/types.h>

#include "unique_fd.h"

namespace diagcopy {

// Creates the directory `name` under `dir_fd` with `mode` (less the umask)
// and opens it as make_dir_fd does. A failure is logged at `priority` as
// "<op>: can not create '<path>' : <reason>" and returns an empty handle.
// A `dir_fd` that is not open fails without a system call, with the reason
// the caller left in errno (why the directory above could not be opened).
UniqueFd create_dir_logged(const char* op, android_LogPriority priority, int dir_fd,
                           const char* name, const char* path, mode_t mode);

// As create_dir_logged, after logging at `priority`
// "<op>: dir_name = '<path>' does not exist, create it".
UniqueFd create_missing_dir(const char* op, android_LogPriority priority, int dir_fd,
                            const char* name, const char* path, mode_t mode);

}  // namespace diagcopy

#endif  // DIAGCOPY_STAGE_DIRS_H_
