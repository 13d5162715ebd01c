/*
 * Opens files and directories by name under a directory descriptor, and copies one stream into
 * another, for the diagcopy stages. Only open_source_dir and open_source_file follow a link at the
 * last name; the other openers pass O_NOFOLLOW. Files are checked with fstat to be regular before
 * a FILE stream takes over the descriptor.
 */
#include "diag_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "diag_paths.h"

namespace diagcopy {
namespace {

constexpr size_t kCopyChunkSize = 1024;

const char kNotRegular[] = "not a regular file";

// O_NOFOLLOW, or 0 for the configured sources whose links are followed.
enum class Links : int { kRefused = O_NOFOLLOW, kFollowed = 0 };

UniqueFd open_dir_fd(int dir_fd, const char* name, Links links) {
  return UniqueFd(
      openat(dir_fd, name, O_RDONLY | O_DIRECTORY | static_cast<int>(links) | O_CLOEXEC));
}

// fd is released only once fdopendir succeeds, so on failure the descriptor stays with the
// UniqueFd.
UniqueDir dir_from_fd(UniqueFd fd) {
  if (!fd) return nullptr;
  DIR* dir = fdopendir(fd.get());
  if (dir != nullptr) fd.release();
  return UniqueDir(dir);
}

UniqueFile open_regular_file(int dir_fd, const char* name, OpenFor mode, Links links,
                             const char** why) {
  // O_NONBLOCK keeps a FIFO put in a file's place from stalling the open;
  // it has no effect on the regular files that get past the check below.
  const int flags = (mode == OpenFor::kRead ? O_RDONLY : O_RDWR | O_CREAT | O_APPEND) |
                    static_cast<int>(links) | O_NONBLOCK | O_CLOEXEC;
  UniqueFd fd(openat(dir_fd, name, flags, 0666));
  if (!fd) {
    *why = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  const bool examined = fstat(fd.get(), &st) == 0;
  // The check examines the object that was actually opened, not the name, so a FIFO or a directory
  // in a file's place is refused as not a regular file.
  if (!examined || !S_ISREG(st.st_mode)) {
    *why = examined ? kNotRegular : std::strerror(errno);
    return nullptr;
  }
  UniqueFile file(fdopen(fd.get(), mode == OpenFor::kRead ? "r" : "a+"));
  if (file) {
    fd.release();  // the stream owns it now
  } else {
    *why = std::strerror(errno);
  }
  return file;
}

}  // namespace

UniqueFd open_dir_fd(int dir_fd, const char* name) {
  return open_dir_fd(dir_fd, name, Links::kRefused);
}

UniqueFd make_dir_fd(int dir_fd, const char* name, mode_t mode) {
  // A name that already exists makes mkdirat fail, so an existing directory is never reused here;
  // it has to be opened with open_dir_fd instead.
  if (mkdirat(dir_fd, name, mode) != 0) return UniqueFd();
  return open_dir_fd(dir_fd, name);
}

SharedStorage open_shared_storage() {
  SharedStorage storage;
  storage.fd = open_dir_fd(AT_FDCWD, kSharedStorage);
  // errno is kept so that a stage can later report this failure as the directory creation it makes
  // impossible.
  if (!storage.fd) storage.error = errno;
  return storage;
}

UniqueDir open_dir_nofollow(int dir_fd, const char* name) {
  return dir_from_fd(open_dir_fd(dir_fd, name, Links::kRefused));
}

UniqueFile open_regular_file(int dir_fd, const char* name, OpenFor mode, const char** why) {
  return open_regular_file(dir_fd, name, mode, Links::kRefused, why);
}

UniqueDir open_source_dir(const char* path) {
  return dir_from_fd(open_dir_fd(AT_FDCWD, path, Links::kFollowed));
}

UniqueFile open_source_file(const char* path, const char** why) {
  return open_regular_file(AT_FDCWD, path, OpenFor::kRead, Links::kFollowed, why);
}

CopyOutcome copy_stream(FILE* src, FILE* dst) {
  char chunk[kCopyChunkSize];
  for (;;) {
    const size_t read = std::fread(chunk, 1, sizeof chunk, src);
    // fread returns 0 both at end of file and on error; the ferror check after the loop tells them
    // apart.
    if (read == 0) break;
    if (std::fwrite(chunk, 1, read, dst) < read) return {CopyOutcome::kWriteFailed, errno};
  }
  if (std::ferror(src)) return {CopyOutcome::kReadFailed, errno};
  // Data smaller than the stream's buffer may reach the file only at this flush, so this is where
  // a full device shows up, for example with 1 or 1000 bytes.
  if (std::fflush(dst) != 0) return {CopyOutcome::kWriteFailed, errno};
  return {CopyOutcome::kOk, 0};
}

}  // namespace diagcopy
