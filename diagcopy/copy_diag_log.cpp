#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "diag_copy.h"
#include "diag_files.h"
#include "diag_log.h"
#include "diag_paths.h"

namespace {

const char kOp[] = "copyDiagLogToSdcard";

// Deletes an earlier copy of the shared-storage directory and creates it
// anew, so that a run never mixes its copies with an older run's.
int rebuild_sdcard_dir() {
  if (UniqueDir existing = open_dir_nofollow(DIAGNOSE_PATH_SDCARD)) {
    DIAG_LOGW("%s: dir_name = '%s' exists, delete it and make it again", kOp, DIAGNOSE_PATH_SDCARD);
    existing.reset();
    if (remove_dir(DIAGNOSE_PATH_SDCARD) != 0) {
      DIAG_LOGE("%s: rmdir '%s' failed: %s", kOp, DIAGNOSE_PATH_SDCARD, std::strerror(errno));
      return -1;
    }
    DIAG_LOGI("%s: begin mkdir '%s'", kOp, DIAGNOSE_PATH_SDCARD);
    if (mkdir(DIAGNOSE_PATH_SDCARD, 0771) != 0) {
      DIAG_LOGE("%s: can not create '%s' : %s", kOp, DIAGNOSE_PATH_SDCARD, std::strerror(errno));
      return -1;
    }
    return 0;
  }
  DIAG_LOGW("%s: dir_name = '%s' does not exist, create it", kOp, DIAGNOSE_PATH_SDCARD);
  if (mkdir(DIAGNOSE_PATH_SDCARD, 0771) != 0) {
    DIAG_LOGW("%s: can not create '%s' : %s", kOp, DIAGNOSE_PATH_SDCARD, std::strerror(errno));
    return -1;
  }
  return 0;
}

int ensure_log_dir() {
  if (open_dir_nofollow(DIAGNOSE_LOG_PATH_SDCARD)) return 0;
  DIAG_LOGW("%s: dir_name = '%s' does not exist, create it", kOp, DIAGNOSE_LOG_PATH_SDCARD);
  if (mkdir(DIAGNOSE_LOG_PATH_SDCARD, 0771) != 0) {
    DIAG_LOGW("%s: can not create '%s' : %s", kOp, DIAGNOSE_LOG_PATH_SDCARD, std::strerror(errno));
    return -1;
  }
  return 0;
}

// Copies the log directory `src` into `dst`, creating `dst` if needed.
int copy_log_dir(const char* src, const char* dst) {
  const UniqueDir existing = open_dir_nofollow(dst);
  if (!existing) {
    DIAG_LOGE("%s: dir_name = '%s' does not exist, create it", kOp, dst);
    if (mkdir(dst, 0770) != 0) {
      DIAG_LOGE("%s:  mkdir '%s' failed, %s ", kOp, dst, std::strerror(errno));
      return -1;
    }
  }
  copy_folder(src, dst);
  return 0;
}

}  // namespace

int copyDiagLogToSdcard() {
  DIAG_LOGI("%s: begin copy diag log to sdcard", kOp);
  if (rebuild_sdcard_dir() != 0 || ensure_log_dir() != 0) return -1;

  UniqueDir base = open_dir_nofollow(DIAG_LOG_BASE);
  if (!base) {
    DIAG_LOGW("%s: opendir %s  %s", kOp, DIAG_LOG_BASE, std::strerror(errno));
    return -1;
  }
  while (const dirent* entry = readdir(base.get())) {
    DIAG_LOGI("%s: d->d_name %s", kOp, entry->d_name);
    if (is_dot_or_dotdot(entry->d_name)) continue;

    struct stat st;
    if (fstatat(dirfd(base.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      DIAG_LOGE("%s: can't stat '%s' %s ", kOp, entry->d_name, std::strerror(errno));
      return -1;
    }
    if (!S_ISDIR(st.st_mode)) continue;

    char src[kPathBufferSize];
    if (!join_path(src, DIAG_LOG_BASE, entry->d_name)) {
      DIAG_LOGE("%s: path '%s/%s' is too long, skip it", kOp, DIAG_LOG_BASE, entry->d_name);
      continue;
    }
    char dst[kPathBufferSize];
    if (!join_path(dst, DIAGNOSE_LOG_PATH_SDCARD, entry->d_name)) {
      DIAG_LOGE("%s: path '%s/%s' is too long, skip it", kOp, DIAGNOSE_LOG_PATH_SDCARD,
                entry->d_name);
      continue;
    }
    if (copy_log_dir(src, dst) != 0) return -1;
  }
  if (closedir(base.release()) != 0) {
    DIAG_LOGE("%s: can't close '%s'", kOp, DIAG_LOG_BASE);
    return -1;
  }
  DIAG_LOGI("%s: copy diag log to sdcard successfuly", kOp);
  return 0;
}
