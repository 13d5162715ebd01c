#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "diag_copy.h"
#include "diag_files.h"
#include "diag_log.h"
#include "diag_paths.h"

// Every step on shared storage goes through the descriptor of the
// directory above it, from SHARED_STORAGE down: a directory is created by
// name under its parent and then opened by that name without following a
// link, and that descriptor is what the next level is created in. A
// directory swapped for a link between the two steps fails the stage at
// the creation's own message; nothing is written where the link points.

namespace {

const char kOp[] = "copyDiagLogToSdcard";

// Deletes an earlier copy of the shared-storage directory and creates it
// anew, so that a run never mixes its copies with an older run's. Returns
// the new directory, or an empty handle once the failure is logged.
UniqueFd rebuild_sdcard_dir(int storage_fd) {
  if (UniqueFd existing = open_dir_fd(storage_fd, kSdcardDirName)) {
    DIAG_LOGW("%s: dir_name = '%s' exists, delete it and make it again", kOp, DIAGNOSE_PATH_SDCARD);
    existing.reset();
    if (remove_dir({storage_fd, kSdcardDirName, DIAGNOSE_PATH_SDCARD}) != 0) {
      DIAG_LOGE("%s: rmdir '%s' failed: %s", kOp, DIAGNOSE_PATH_SDCARD, std::strerror(errno));
      return UniqueFd();
    }
    DIAG_LOGI("%s: begin mkdir '%s'", kOp, DIAGNOSE_PATH_SDCARD);
    UniqueFd made = make_dir_fd(storage_fd, kSdcardDirName, 0771);
    if (!made) {
      DIAG_LOGE("%s: can not create '%s' : %s", kOp, DIAGNOSE_PATH_SDCARD, std::strerror(errno));
    }
    return made;
  }
  DIAG_LOGW("%s: dir_name = '%s' does not exist, create it", kOp, DIAGNOSE_PATH_SDCARD);
  UniqueFd made = make_dir_fd(storage_fd, kSdcardDirName, 0771);
  if (!made) {
    DIAG_LOGW("%s: can not create '%s' : %s", kOp, DIAGNOSE_PATH_SDCARD, std::strerror(errno));
  }
  return made;
}

UniqueFd ensure_log_dir(int sdcard_fd) {
  if (UniqueFd existing = open_dir_fd(sdcard_fd, kLogDirName)) return existing;
  DIAG_LOGW("%s: dir_name = '%s' does not exist, create it", kOp, DIAGNOSE_LOG_PATH_SDCARD);
  UniqueFd made = make_dir_fd(sdcard_fd, kLogDirName, 0771);
  if (!made) {
    DIAG_LOGW("%s: can not create '%s' : %s", kOp, DIAGNOSE_LOG_PATH_SDCARD, std::strerror(errno));
  }
  return made;
}

// Copies the log directory `name` of `base_fd` (path `src`) into the
// namesake directory of `log_fd` (path `dst`), creating that if needed.
int copy_log_dir(int base_fd, int log_fd, const char* name, const char* src, const char* dst) {
  UniqueFd dst_dir = open_dir_fd(log_fd, name);
  if (!dst_dir) {
    DIAG_LOGE("%s: dir_name = '%s' does not exist, create it", kOp, dst);
    dst_dir = make_dir_fd(log_fd, name, 0770);
    if (!dst_dir) {
      DIAG_LOGE("%s:  mkdir '%s' failed, %s ", kOp, dst, std::strerror(errno));
      return -1;
    }
  }
  return copy_folder({base_fd, name, src}, dst_dir.get(), dst);
}

}  // namespace

int copyDiagLogToSdcard(const SharedStorage& storage) {
  DIAG_LOGI("%s: begin copy diag log to sdcard", kOp);
  if (!storage.fd) {
    // Told as the directory creation it makes impossible.
    DIAG_LOGW("%s: dir_name = '%s' does not exist, create it", kOp, DIAGNOSE_PATH_SDCARD);
    DIAG_LOGW("%s: can not create '%s' : %s", kOp, DIAGNOSE_PATH_SDCARD,
              std::strerror(storage.error));
    return -1;
  }
  const UniqueFd sdcard = rebuild_sdcard_dir(storage.fd.get());
  if (!sdcard) return -1;
  const UniqueFd log = ensure_log_dir(sdcard.get());
  if (!log) return -1;

  UniqueDir base = open_source_dir(DIAG_LOG_BASE);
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
    if (copy_log_dir(dirfd(base.get()), log.get(), entry->d_name, src, dst) != 0) return -1;
  }
  if (closedir(base.release()) != 0) {
    DIAG_LOGE("%s: can't close '%s'", kOp, DIAG_LOG_BASE);
    return -1;
  }
  DIAG_LOGI("%s: copy diag log to sdcard successfuly", kOp);
  return 0;
}
