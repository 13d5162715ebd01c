// Handles and opening rules for the files the copier touches. Shared
// storage can be written by anyone while the copier runs, so every file
// and directory there is reached by its single name under the descriptor
// of the directory already open above it, never by a path looked up again
// from the top; no open there follows a symbolic link, and files are
// checked to be regular on the open descriptor itself rather than on an
// earlier lookup. The two private sources, DIAG_LOG_BASE and DIAGNOSE_PATH,
// are fixed system paths that a device may provide as links: those two
// are followed (open_source_dir, open_source_file), nothing below them.
#ifndef DIAGCOPY_DIAG_FILES_H_
#define DIAGCOPY_DIAG_FILES_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "unique_fd.h"

namespace diagcopy {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// Opens the directory `name`, relative to `dir_fd` (or AT_FDCWD). Returns
// null with errno set when it is not a directory, a symbolic link included.
UniqueDir open_dir_nofollow(int dir_fd, const char* name);

// Opens the directory `name`, relative to `dir_fd` (or AT_FDCWD), as a
// descriptor to work under. Returns an empty handle with errno set when it
// is not a directory, a symbolic link included.
UniqueFd open_dir_fd(int dir_fd, const char* name);

// Creates the directory `name` under `dir_fd` with `mode` (less the umask)
// and opens it as open_dir_fd does. Returns an empty handle with errno set
// when either step fails: the name is taken already, or what was created
// has been replaced by something that is not a directory.
UniqueFd make_dir_fd(int dir_fd, const char* name, mode_t mode);

// kSharedStorage, opened once for a run: both stages work under this
// descriptor. When it could not be opened, `fd` is empty and `error` holds
// the reason, which the stages report as the directory they cannot create.
struct SharedStorage {
  UniqueFd fd;
  int error = 0;
};
SharedStorage open_shared_storage();

enum class OpenFor {
  kRead,    // as fopen "r"
  kAppend,  // as fopen "a+", creating the file with mode 0666 less the umask
};

// Opens the regular file `name`, relative to `dir_fd` (or AT_FDCWD). On
// failure returns null and points `*why` at the reason.
UniqueFile open_regular_file(int dir_fd, const char* name, OpenFor mode, const char** why);

// Open one of the two configured private sources by its path, following
// a symbolic link that stands for it (not for anything below it). The
// results are as open_dir_nofollow's and open_regular_file's.
UniqueDir open_source_dir(const char* path);
UniqueFile open_source_file(const char* path, const char** why);

struct CopyOutcome {
  enum Result { kOk, kReadFailed, kWriteFailed } result;
  int error;  // errno of the failure
};

// Copies the rest of `src` to `dst` in chunks of up to 1024 bytes and
// flushes `dst`, so that a write failure is seen here and not lost in a
// later close. Stops at the first short write.
CopyOutcome copy_stream(FILE* src, FILE* dst);

inline bool is_dot_or_dotdot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace diagcopy

#endif  // DIAGCOPY_DIAG_FILES_H_
