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

void copy_folder(const char* src, const char* dst) {
  DIAG_LOGI("%s: begin copy folder from %s to %s", kOp, src, dst);
  UniqueDir dir = open_dir_nofollow(src);
  if (!dir) {
    DIAG_LOGE("%s: opendir %s  %s", kOp, src, std::strerror(errno));
    return;
  }
  while (const dirent* entry = readdir(dir.get())) {
    DIAG_LOGI("%s: d->d_name %s", kOp, entry->d_name);
    if (is_dot_or_dotdot(entry->d_name)) continue;

    struct stat st;
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      DIAG_LOGE("%s: can't stat '%s' %s ", kOp, entry->d_name, std::strerror(errno));
      return;
    }
    // One level only, and links are never followed: only regular files.
    if (!S_ISREG(st.st_mode)) continue;

    char src_file[kPathBufferSize];
    if (!join_path(src_file, src, entry->d_name)) {
      DIAG_LOGE("%s: path '%s/%s' is too long, skip it", kOp, src, entry->d_name);
      continue;
    }
    char dst_file[kPathBufferSize];
    if (!join_path(dst_file, dst, entry->d_name)) {
      DIAG_LOGE("%s: path '%s/%s' is too long, skip it", kOp, dst, entry->d_name);
      continue;
    }
    copy_file(src_file, dst_file);
  }
  if (closedir(dir.release()) != 0) DIAG_LOGE("%s: can't close '%s'", kOp, src);
}
