// The copier's operations. Each returns 0 on success and -1 on failure
// unless noted; failures are logged by the operation that meets them,
// under the operation's name ("copyDiagLogToSdcard", "copyDiagDataToSdcard",
// "copy_folder", "copy_file", "remove_dir").
//
// Shared storage may be changed by anyone while the copier runs, so the
// stages reach files through descriptors of directories already open
// (PathAt): each name is looked up once, relative to its directory, and a
// symbolic link is never followed. copy_folder, copy_file and remove_dir
// each have two forms: the descriptor form, which the stages use, and the
// path form, which looks up whole paths from the working directory and then
// runs the descriptor form. A path form follows links in the directories
// above its last name, so it suits only trees that no one else writes.
#ifndef DIAGCOPY_DIAG_COPY_H_
#define DIAGCOPY_DIAG_COPY_H_

#include "diag_files.h"

namespace diagcopy {

// The property through which the copier reports its progress and outcome.
constexpr char kCopyStatusProperty[] = "vendor.copy.zvdiag.data.status";

// An entry reached as `name` under the open directory `dir_fd` (or
// AT_FDCWD). `path` names it in messages and is the base of the paths of
// its children, which must fit the fixed path buffers.
struct PathAt {
  int dir_fd;
  const char* name;
  const char* path;
};

// The two stages. Both work under `storage`, which the program opens once
// for the run, so that the data lands in the directory the log stage made.
//
// Deletes and recreates DIAGNOSE_PATH_SDCARD, then copies the regular files
// of every directory directly under DIAG_LOG_BASE into a namesake directory
// under DIAGNOSE_LOG_PATH_SDCARD.
int copyDiagLogToSdcard(const SharedStorage& storage);

// Appends DIAGNOSE_PATH to DIAGNOSE_PATH_SDCARD/zvdiagnosedata.
int copyDiagDataToSdcard(const SharedStorage& storage);

// Copies the regular files directly inside `src` into the directory open as
// `dst_fd`, whose path is `dst`. Failures on the source side (a folder or
// file that cannot be read) are logged only, and the rest is copied. A copy
// that cannot be written (a full shared storage, a name taken by a link)
// stops the folder and returns -1: the copies are then incomplete, which
// must not be reported as success.
int copy_folder(PathAt src, int dst_fd, const char* dst);

// Appends the regular file `src` to the regular file `dst`, creating it. A
// source that cannot be read is logged and returns 0; a destination that
// cannot be opened or written is logged and returns -1.
int copy_file(PathAt src, PathAt dst);

// Removes a file or a directory tree. Returns -1 only when it exists but
// cannot be examined; entries that cannot be removed are left in place.
int remove_dir(PathAt target);

// The entry `path` looked up whole from the working directory.
inline PathAt path_at(const char* path) {
  return {AT_FDCWD, path, path};
}

// Path forms of the three steps, with their results as above. copy_folder
// opens the directory `dst` without following a link there and copies into
// it; a `dst` that cannot be opened is logged and returns -1.
int copy_folder(const char* src, const char* dst);
int copy_file(const char* src, const char* dst);
int remove_dir(const char* path);

}  // namespace diagcopy

#endif  // DIAGCOPY_DIAG_COPY_H_
