#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "diag_copy.h"
#include "diag_files.h"
#include "diag_log.h"
#include "diag_paths.h"
#include "dir_walk.h"
#include "stage_dirs.h"

// Every step on shared storage goes through the descriptor of the
// directory above it, from kSharedStorage down: a directory is created by
// name under its parent and then opened by that name without following a
// link, and that descriptor is what the next level is created in. A
// directory swapped for a link between the two steps fails the stage at
// the creation's own message; nothing is written where the link points.

namespace diagcopy {
namespace {

const char kOp[] = "copyDiagLogToSdcard";

// Deletes an earlier copy of the shared-storage directory and creates it
// anew, so that a run never mixes its copies with an older run's. Returns
// the new directory, or an empty handle once the failure is logged.
UniqueFd rebuild_sdcard_dir(const SharedStorage& storage) {
  const int storage_fd = storage.fd.get();
  if (!storage.fd) {
    errno = storage.error;  // told as the creation it makes impossible
  } else if (UniqueFd existing = open_dir_fd(storage_fd, kSdcardDirName)) {
    DIAG_LOGW("%s: dir_name = '%s' exists, delete it and make it again", kOp, DIAGNOSE_PATH_SDCARD);
    existing.reset();
    if (remove_dir({storage_fd, kSdcardDirName, DIAGNOSE_PATH_SDCARD}) != 0) {
      DIAG_LOGE("%s: rmdir '%s' failed: %s", kOp, DIAGNOSE_PATH_SDCARD, std::strerror(errno));
      return UniqueFd();
    }
    DIAG_LOGI("%s: begin mkdir '%s'", kOp, DIAGNOSE_PATH_SDCARD);
    return create_dir_logged(kOp, ANDROID_LOG_ERROR, storage_fd, kSdcardDirName,
                             DIAGNOSE_PATH_SDCARD, 0771);
  }
  return create_missing_dir(kOp, ANDROID_LOG_WARN, storage_fd, kSdcardDirName, DIAGNOSE_PATH_SDCARD,
                            0771);
}

UniqueFd ensure_log_dir(int sdcard_fd) {
  if (UniqueFd existing = open_dir_fd(sdcard_fd, kLogDirName)) return existing;
  return create_missing_dir(kOp, ANDROID_LOG_WARN, sdcard_fd, kLogDirName, DIAGNOSE_LOG_PATH_SDCARD,
                            0771);
}

// Copies the log directory `entry` into the namesake directory of `log_fd`,
// creating that if needed.
int copy_log_dir(int log_fd, const WalkEntry& entry) {
  UniqueFd dst_dir = open_dir_fd(log_fd, entry.name);
  if (!dst_dir) {
    DIAG_LOGE("%s: dir_name = '%s' does not exist, create it", kOp, entry.dst);
    dst_dir = make_dir_fd(log_fd, entry.name, 0770);
    if (!dst_dir) {
      DIAG_LOGE("%s:  mkdir '%s' failed, %s ", kOp, entry.dst, std::strerror(errno));
      return -1;
    }
  }
  return copy_folder({entry.dir_fd, entry.name, entry.src}, dst_dir.get(), entry.dst);
}

}  // namespace

int copyDiagLogToSdcard(const SharedStorage& storage) {
  DIAG_LOGI("%s: begin copy diag log to sdcard", kOp);
  const UniqueFd sdcard = rebuild_sdcard_dir(storage);
  if (!sdcard) return -1;
  const UniqueFd log = ensure_log_dir(sdcard.get());
  if (!log) return -1;

  UniqueDir base = open_source_dir(DIAG_LOG_BASE);
  if (!base) {
    DIAG_LOGW("%s: opendir %s  %s", kOp, DIAG_LOG_BASE, std::strerror(errno));
    return -1;
  }
  const int log_fd = log.get();
  const WalkEnd end =
      walk_entries(kOp, base.get(), S_IFDIR, DIAG_LOG_BASE, DIAGNOSE_LOG_PATH_SDCARD,
                   [log_fd](const WalkEntry& entry) { return copy_log_dir(log_fd, entry); });
  if (end != WalkEnd::kDone) return -1;
  if (closedir(base.release()) != 0) {
    DIAG_LOGE("%s: can't close '%s'", kOp, DIAG_LOG_BASE);
    return -1;
  }
  DIAG_LOGI("%s: copy diag log to sdcard successfuly", kOp);
  return 0;
}

}  // namespace diagcopy
