/*
 * Replaces a file in two stages. The constructor opens a fixed-name temporary file beside the
 * destination and copies the old file's mode and owner onto it. append() writes the data, and
 * commit() runs fsync, close, rename over the destination, then fsync of the directory. fail()
 * records the errno of the first failure, after which every later step is skipped. discard(),
 * which the destructor also runs, closes and unlinks an uncommitted temporary file.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kelmo {
namespace {

constexpr char kTemporaryName[] = ".kelmo-pending";

// For example, "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives ".".
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Loops because write() may store fewer bytes than asked; an EINTR is retried rather than treated
// as a failure.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Makes the rename itself durable.
void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& destination)
    : destination_(destination),
      directory_(directory_of(destination)),
      temporary_(directory_ + "/" + kTemporaryName) {
  // O_TRUNC empties a temporary file that an interrupted run left behind, so its old bytes never
  // reach the destination.
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    // fd_ stays -1, so append() and commit() both return false, and error() tells why.
    error_ = errno;
    return;
  }
  // A replaced file keeps the mode and owner it had, as it would when
  // rewritten in place; readers such as the sensor hub rely on them.
  struct stat old_status;
  // When no destination exists yet, this is skipped and the file keeps 0666 as reduced by the
  // umask.
  if (::stat(destination_.c_str(), &old_status) == 0) {
    ::fchmod(fd_, old_status.st_mode & 07777);
    if (::fchown(fd_, old_status.st_uid, old_status.st_gid) != 0) {
      // Only a privileged process may give a file away; the mode still holds.
    }
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  discard();
}

bool AtomicFileWriter::append(const char* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  if (!write_all(fd_, data, size)) fail();
  return !failed_;
}

bool AtomicFileWriter::commit() {
  if (fd_ < 0 || failed_) {
    discard();
    return false;
  }
  if (::fsync(fd_) != 0) fail();
  if (::close(fd_) != 0 && !failed_) fail();
  // Cleared even when close fails, so discard() never closes the descriptor a second time.
  fd_ = -1;
  if (!failed_ && std::rename(temporary_.c_str(), destination_.c_str()) != 0) fail();
  if (failed_) {
    ::unlink(temporary_.c_str());
    return false;
  }
  // An error from the directory sync is ignored; commit() still returns true.
  sync_directory(directory_);
  return true;
}

void AtomicFileWriter::fail() {
  // Only the first errno is kept, so a later cleanup call cannot overwrite the real reason.
  if (!failed_) error_ = errno;
  failed_ = true;
}

void AtomicFileWriter::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
}

bool is_pending_file(const std::string& file_name) {
  return file_name == kTemporaryName;
}

bool replace_file_contents(const std::string& path, const std::string& contents) {
  AtomicFileWriter writer(path);
  if (writer.append(contents.data(), contents.size()) && writer.commit()) return true;
  errno = writer.error();
  return false;
}

}  // namespace kelmo
