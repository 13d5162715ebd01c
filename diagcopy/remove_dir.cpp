#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diag_copy.h"
#include "diag_files.h"
#include "diag_log.h"
#include "diag_paths.h"

// The tree being removed lies on shared storage, where anyone may swap a
// directory for a symbolic link while the removal runs. Every step
// therefore works relative to the descriptor of the directory already
// opened, never by re-resolving a path: paths serve only for messages and
// for the length limit of the child paths. unlinkat never follows a link,
// so whatever has been put in an entry's place, only the entry goes.

namespace diagcopy {
namespace {

const char kOp[] = "remove_dir";

int remove_entry(int dir_fd, const char* name, const char* path);

void remove_children(int dir_fd, const char* name, const char* path) {
  const UniqueDir dir = open_dir_nofollow(dir_fd, name);
  if (!dir) return;
  while (const dirent* entry = readdir(dir.get())) {
    if (is_dot_or_dotdot(entry->d_name)) continue;
    char child[kRemovePathBufferSize];
    if (!join_path(child, path, entry->d_name)) {
      // Left in place: the directory then cannot be removed, and the
      // caller fails when it tries to create it again.
      DIAG_LOGE("%s: path '%s/%s' is too long, skip it", kOp, path, entry->d_name);
      continue;
    }
    remove_entry(dirfd(dir.get()), entry->d_name, child);
  }
}

int remove_entry(int dir_fd, const char* name, const char* path) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return 0;  // nothing there
    DIAG_LOGE("%s: can't stat '%s' %s ", kOp, path, std::strerror(error));
    errno = error;  // the caller reports it too
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    remove_children(dir_fd, name, path);
    DIAG_LOGI("%s: begin delete dir %s", kOp, path);
    unlinkat(dir_fd, name, AT_REMOVEDIR);
  } else if (S_ISREG(st.st_mode)) {
    DIAG_LOGI("%s: begin delete file %s", kOp, path);
    unlinkat(dir_fd, name, 0);
  } else {
    DIAG_LOGE("%s: unknow file type!", kOp);
  }
  return 0;
}

}  // namespace

int remove_dir(PathAt target) {
  return remove_entry(target.dir_fd, target.name, target.path);
}

int remove_dir(const char* path) {
  return remove_dir(path_at(path));
}

}  // namespace diagcopy
