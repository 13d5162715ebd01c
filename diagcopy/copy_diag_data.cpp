#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "diag_copy.h"
#include "diag_files.h"
#include "diag_log.h"
#include "diag_paths.h"
#include "stage_dirs.h"

namespace diagcopy {
namespace {

const char kOp[] = "copyDiagDataToSdcard";
const char kDataFileName[] = "zvdiagnosedata";

// Opens DIAGNOSE_PATH_SDCARD under the shared storage, creating it when
// there is nothing of that name. Returns an empty handle once the failure
// is logged; a shared storage that could not be opened is told as the
// directory creation it makes impossible.
UniqueFd open_sdcard_dir(const SharedStorage& storage, const char* dst_path) {
  if (!storage.fd) {
    errno = storage.error;
  } else if (UniqueFd existing = open_dir_fd(storage.fd.get(), kSdcardDirName)) {
    return existing;
  } else if (errno != ENOENT) {
    // Something other than a directory has the name: a link is not followed.
    DIAG_LOGE("%s: open file %s failed, %s", kOp, dst_path, std::strerror(errno));
    return UniqueFd();
  }
  UniqueFd made = create_missing_dir(kOp, ANDROID_LOG_ERROR, storage.fd.get(), kSdcardDirName,
                                     DIAGNOSE_PATH_SDCARD, 0771);
  if (made && fchmod(made.get(), 0770) != 0) {
    DIAG_LOGW("%s: can not chmod '%s' : %s", kOp, DIAGNOSE_PATH_SDCARD, std::strerror(errno));
  }
  return made;
}

}  // namespace

int copyDiagDataToSdcard(const SharedStorage& storage) {
  DIAG_LOGI("%s: begin copy diag data to sdcard", kOp);
  char dst_path[kPathBufferSize];
  if (!join_path(dst_path, DIAGNOSE_PATH_SDCARD, kDataFileName)) {
    DIAG_LOGE("%s: path '%s/%s' is too long, skip it", kOp, DIAGNOSE_PATH_SDCARD, kDataFileName);
    return -1;
  }
  // The destination is reached one name at a time from kSharedStorage, so
  // that no link put on shared storage can redirect the private data.
  const UniqueFd sdcard = open_sdcard_dir(storage, dst_path);
  if (!sdcard) return -1;

  const char* why = nullptr;
  const UniqueFile in = open_source_file(DIAGNOSE_PATH, &why);
  if (!in) {
    DIAG_LOGE("%s: open file %s failed, %s", kOp, DIAGNOSE_PATH, why);
    return -1;
  }
  const UniqueFile out = open_regular_file(sdcard.get(), kDataFileName, OpenFor::kAppend, &why);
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

}  // namespace diagcopy
