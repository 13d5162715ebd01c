#include <cstring>

#include "diag_copy.h"
#include "diag_files.h"
#include "diag_log.h"

namespace {
const char kOp[] = "copy_file";
}  // namespace

void copy_file(const char* src, const char* dst) {
  const char* why = nullptr;
  const UniqueFile in = open_regular_file(src, OpenFor::kRead, &why);
  if (!in) {
    DIAG_LOGE("%s: open file %s failed, %s", kOp, src, why);
    return;
  }
  const UniqueFile out = open_regular_file(dst, OpenFor::kAppend, &why);
  if (!out) {
    DIAG_LOGE("%s: open file %s failed, %s", kOp, dst, why);
    return;
  }
  DIAG_LOGI("%s: begin copy file from %s to %s", kOp, src, dst);

  const CopyOutcome outcome = copy_stream(in.get(), out.get());
  if (outcome.result == CopyOutcome::kWriteFailed) {
    DIAG_LOGE("%s: write file %s failed, %s", kOp, dst, std::strerror(outcome.error));
  } else if (outcome.result == CopyOutcome::kReadFailed) {
    DIAG_LOGE("%s: read file %s failed, %s", kOp, src, std::strerror(outcome.error));
  }
}
