/*
 * Appends one regular file to another through copy_stream, opening each name under its directory
 * descriptor without following a link there. The path form wraps both paths with path_at first.
 */
#include <cstring>

#include "diag_copy.h"
#include "diag_files.h"
#include "diag_log.h"

namespace diagcopy {
namespace {
const char kOp[] = "copy_file";
}  // namespace

int copy_file(PathAt src, PathAt dst) {
  const char* why = nullptr;
  const UniqueFile in = open_regular_file(src.dir_fd, src.name, OpenFor::kRead, &why);
  if (!in) {
    DIAG_LOGE("%s: open file %s failed, %s", kOp, src.path, why);
    // A source that cannot be opened is a source-side failure, so it returns 0 and a folder copy
    // goes on.
    return 0;
  }
  const UniqueFile out = open_regular_file(dst.dir_fd, dst.name, OpenFor::kAppend, &why);
  if (!out) {
    DIAG_LOGE("%s: open file %s failed, %s", kOp, dst.path, why);
    return -1;
  }
  DIAG_LOGI("%s: begin copy file from %s to %s", kOp, src.path, dst.path);

  const CopyOutcome outcome = copy_stream(in.get(), out.get());
  if (outcome.result == CopyOutcome::kWriteFailed) {
    DIAG_LOGE("%s: write file %s failed, %s", kOp, dst.path, std::strerror(outcome.error));
    return -1;
  }
  if (outcome.result == CopyOutcome::kReadFailed) {
    // Whatever was appended before the read failed stays in the destination, and the result is
    // still 0.
    DIAG_LOGE("%s: read file %s failed, %s", kOp, src.path, std::strerror(outcome.error));
  }
  return 0;
}

int copy_file(const char* src, const char* dst) {
  return copy_file(path_at(src), path_at(dst));
}

}  // namespace diagcopy
