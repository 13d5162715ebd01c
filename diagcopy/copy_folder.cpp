#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "diag_copy.h"
#include "diag_files.h"
#include "diag_log.h"
#include "dir_walk.h"

namespace diagcopy {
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
  // One level only, and links are never followed: only regular files.
  const WalkEnd end =
      walk_entries(kOp, dir.get(), S_IFREG, src.path, dst, [dst_fd](const WalkEntry& entry) {
        return copy_file({entry.dir_fd, entry.name, entry.src}, {dst_fd, entry.name, entry.dst});
      });
  if (end == WalkEnd::kStopped) return -1;
  // An entry that cannot be examined ends the folder, a source-side failure.
  if (end == WalkEnd::kUnexamined) return 0;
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

}  // namespace diagcopy
