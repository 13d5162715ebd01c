// The copier's fixed device paths and the path buffers it forms. The four
// paths keep the names the copier's design gives them, not the house's
// kMixedCase.
#ifndef DIAGCOPY_DIAG_PATHS_H_
#define DIAGCOPY_DIAG_PATHS_H_

#include <cstddef>
#include <cstdio>

namespace diagcopy {

// The persisted diagnostic data file (source).
extern const char DIAGNOSE_PATH[];
// The destination directory on shared storage.
extern const char DIAGNOSE_PATH_SDCARD[];
// Destination of the log directories.
extern const char DIAGNOSE_LOG_PATH_SDCARD[];
// Source of the log directories.
extern const char DIAG_LOG_BASE[];

// The shared storage that holds DIAGNOSE_PATH_SDCARD. It is the only
// destination path the copier hands to the kernel; everything below it is
// reached one name at a time from its descriptor, under these names.
extern const char kSharedStorage[];
constexpr char kSdcardDirName[] = "zvdiagnose";  // DIAGNOSE_PATH_SDCARD
constexpr char kLogDirName[] = "log";            // DIAGNOSE_LOG_PATH_SDCARD

// Every path the copier forms fits in 255 characters; the child paths of
// remove_dir fit in 127.
constexpr size_t kPathBufferSize = 256;
constexpr size_t kRemovePathBufferSize = 128;

// Forms "dir/name" in `buf`. Returns false when it does not fit: the
// truncated text then names some other file and must not be acted on.
template <size_t N>
bool join_path(char (&buf)[N], const char* dir, const char* name) {
  const int length = std::snprintf(buf, N, "%s/%s", dir, name);
  return length >= 0 && static_cast<size_t>(length) < N;
}

}  // namespace diagcopy

#endif  // DIAGCOPY_DIAG_PATHS_H_
