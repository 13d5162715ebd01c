#include "testing/path_forms.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "diag_log.h"

namespace diagcopy::test_support {

PathAt path_at(const char* path) {
  return {AT_FDCWD, path, path};
}

int copy_file(const char* src, const char* dst) {
  return diagcopy::copy_file(path_at(src), path_at(dst));
}

int remove_dir(const char* path) {
  return diagcopy::remove_dir(path_at(path));
}

int copy_folder(const char* src, const char* dst) {
  const UniqueFd dst_dir = open_dir_fd(AT_FDCWD, dst);
  if (!dst_dir) {
    DIAG_LOGE("copy_folder: opendir %s  %s", dst, std::strerror(errno));
    return -1;
  }
  return diagcopy::copy_folder(path_at(src), dst_dir.get(), dst);
}

int copy_diag_data_to_sdcard() {
  return diagcopy::copy_diag_data_to_sdcard(open_shared_storage());
}

}  // namespace diagcopy::test_support
