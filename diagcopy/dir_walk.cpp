/*
 * Walks one open source directory for both copy steps. Each entry is examined through fstatat on
 * the directory's own descriptor, kept only if it has the asked type, and given its joined source
 * and destination paths. The visitor decides whether the walk goes on.
 */
#include "dir_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "diag_files.h"
#include "diag_log.h"
#include "diag_paths.h"

namespace diagcopy {

WalkEnd walk_entries(const char* op, DIR* dir, mode_t type, const char* src_dir,
                     const char* dst_dir, const std::function<int(const WalkEntry&)>& visit) {
  while (const dirent* entry = readdir(dir)) {
    DIAG_LOGI("%s: d->d_name %s", op, entry->d_name);
    if (is_dot_or_dotdot(entry->d_name)) continue;

    struct stat st;
    // An entry listed by readdir but gone by now fails here, and this ends the whole walk rather
    // than skipping the entry.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      DIAG_LOGE("%s: can't stat '%s' %s ", op, entry->d_name, std::strerror(errno));
      return WalkEnd::kUnexamined;
    }
    if ((st.st_mode & S_IFMT) != type) continue;

    char src[kPathBufferSize];
    if (!join_path(src, src_dir, entry->d_name)) {
      DIAG_LOGE("%s: path '%s/%s' is too long, skip it", op, src_dir, entry->d_name);
      continue;
    }
    char dst[kPathBufferSize];
    if (!join_path(dst, dst_dir, entry->d_name)) {
      DIAG_LOGE("%s: path '%s/%s' is too long, skip it", op, dst_dir, entry->d_name);
      continue;
    }
    // A non-zero result ends the walk at once, and entries not yet read are never visited.
    if (visit({dirfd(dir), entry->d_name, src, dst}) != 0) return WalkEnd::kStopped;
  }
  return WalkEnd::kDone;
}

}  // namespace diagcopy
