#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "diag_copy.h"
#include "diag_files.h"
#include "diag_log.h"
#include "diag_paths.h"

namespace {
const char kOp[] = "copy_folder";
}  // namespace

int copy_folder(PathAt src, int dst_fd, const char* dst) {
  DIAG_LOGI("%s: begin copy folder from %s to %s", kOp, src.path, dst);
  UniqueDir dir = open_dir_nofollow(src.dir_fd, src.name);
  if (!dir) {
    DIAG_LOGE("%s: opendir %s  %s", kOp, src.path, std::strerror(errno));
    return 0;
  }
  while (const dirent* entry = readdir(dir.get())) {
    DIAG_LOGI("%s: d->d_name %s", kOp, entry->d_name);
    if (is_dot_or_dotdot(entry->d_name)) continue;

    struct stat st;
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      DIAG_LOGE("%s: can't stat '%s' %s ", kOp, entry->d_name, std::strerror(errno));
      return 0;
    }
    // One level only, and links are never followed: only regular files.
    if (!S_ISREG(st.st_mode)) continue;

    char src_file[kPathBufferSize];
    if (!join_path(src_file, src.path, entry->d_name)) {
      DIAG_LOGE("%s: path '%s/%s' is too long, skip it", kOp, src.path, entry->d_name);
      continue;
    }
    char dst_file[kPathBufferSize];
    if (!join_path(dst_file, dst, entry->d_name)) {
      DIAG_LOGE("%s: path '%s/%s' is too long, skip it", kOp, dst, entry->d_name);
      continue;
    }
    if (copy_file({dirfd(dir.get()), entry->d_name, src_file}, {dst_fd, entry->d_name, dst_file}) !=
        0) {
      return -1;
    }
  }
  if (closedir(dir.release()) != 0) DIAG_LOGE("%s: can't close '%s'", kOp, src.path);
  return 0;
}

int copy_folder(const char* src, const char* dst) {
  const UniqueFd dst_dir = open_dir_fd(AT_FDCWD, dst);
  if (!dst_dir) {
    DIAG_LOGE("%s: opendir %s  %s", kOp, dst, std::strerror(errno));
    return -1;
  }
  return copy_folder(path_at(src), dst_dir.get(), dst);
}
