// The diagnostic copier's operations. Each returns 0 on success and -1 on
// failure unless noted; failures are logged by the operation that meets them.
#ifndef DIAGCOPY_DIAG_COPY_H_
#define DIAGCOPY_DIAG_COPY_H_

// The property through which the copier reports its progress and outcome.
constexpr char kCopyStatusProperty[] = "vendor.copy.zvdiag.data.status";

// Deletes and recreates DIAGNOSE_PATH_SDCARD, then copies the regular files
// of every directory directly under DIAG_LOG_BASE into a namesake directory
// under DIAGNOSE_LOG_PATH_SDCARD.
int copyDiagLogToSdcard();

// Appends DIAGNOSE_PATH to DIAGNOSE_PATH_SDCARD/zvdiagnosedata.
int copyDiagDataToSdcard();

// Copies the regular files directly inside `src` into `dst`. Failures are
// logged only: a partial copy still lets the caller go on.
void copy_folder(const char* src, const char* dst);

// Appends the regular file `src` to the regular file `dst`. Failures are
// logged only.
void copy_file(const char* src, const char* dst);

// Removes a file or a directory tree. Returns -1 only when `path` exists
// but cannot be examined; entries that cannot be removed are left in place.
int remove_dir(const char* path);

#endif  // DIAGCOPY_DIAG_COPY_H_
