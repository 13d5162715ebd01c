#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "diag_copy.h"
#include "diag_files.h"
#include "diag_log.h"
#include "diag_paths.h"

namespace {

const char kOp[] = "copyDiagDataToSdcard";
const char kDataFileName[] = "zvdiagnosedata";

int ensure_sdcard_dir() {
  if (access(DIAGNOSE_PATH_SDCARD, F_OK) == 0) return 0;
  DIAG_LOGE("%s: dir_name = '%s' does not exist, create it", kOp, DIAGNOSE_PATH_SDCARD);
  if (mkdir(DIAGNOSE_PATH_SDCARD, 0771) != 0) {
    DIAG_LOGE("%s: can not create '%s' : %s", kOp, DIAGNOSE_PATH_SDCARD, std::strerror(errno));
    return -1;
  }
  if (chmod(DIAGNOSE_PATH_SDCARD, 0770) != 0) {
    DIAG_LOGW("%s: can not chmod '%s' : %s", kOp, DIAGNOSE_PATH_SDCARD, std::strerror(errno));
  }
  return 0;
}

}  // namespace

int copyDiagDataToSdcard() {
  DIAG_LOGI("%s: begin copy diag data to sdcard", kOp);
  if (ensure_sdcard_dir() != 0) return -1;

  char dst_path[kPathBufferSize];
  if (!join_path(dst_path, DIAGNOSE_PATH_SDCARD, kDataFileName)) {
    DIAG_LOGE("%s: path '%s/%s' is too long, skip it", kOp, DIAGNOSE_PATH_SDCARD, kDataFileName);
    return -1;
  }
  const char* why = nullptr;
  const UniqueFile in = open_regular_file(DIAGNOSE_PATH, OpenFor::kRead, &why);
  if (!in) {
    DIAG_LOGE("%s: open file %s failed, %s", kOp, DIAGNOSE_PATH, why);
    return -1;
  }
  // The file is opened inside the directory opened without following a
  // link, so that neither the directory nor the file can redirect the
  // private data elsewhere.
  const UniqueDir sdcard = open_dir_nofollow(DIAGNOSE_PATH_SDCARD);
  if (!sdcard) {
    DIAG_LOGE("%s: open file %s failed, %s", kOp, dst_path, std::strerror(errno));
    return -1;
  }
  const UniqueFile out =
      open_regular_file(dirfd(sdcard.get()), kDataFileName, OpenFor::kAppend, &why);
  if (!out) {
    DIAG_LOGE("%s: open file %s failed, %s", kOp, dst_path, why);
    return -1;
  }

  const CopyOutcome outcome = copy_stream(in.get(), out.get());
  if (outcome.result == CopyOutcome::kWriteFailed) {
    DIAG_LOGE("%s: write file %s failed, %s", kOp, dst_path, std::strerror(outcome.error));
    return -1;
  }
  if (outcome.result == CopyOutcome::kReadFailed) {
    DIAG_LOGE("%s: read file %s failed, %s", kOp, DIAGNOSE_PATH, std::strerror(outcome.error));
    return -1;
  }
  DIAG_LOGI("%s: copy diag data to sdcard successfully", kOp);
  return 0;
}
