#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "files/unique_fd.h"

namespace kelmo {
namespace {

constexpr char kTemporaryName[] = ".kelmo-pending";
// The label SELinux gives a file; a file created anew would get its
// directory's default label, which the file's readers may not be allowed.
constexpr char kSecurityLabel[] = "security.selinux";

// The file a symbolic link at `path` leads to (the link's own target when
// that does not exist yet); `path` itself when it is no link.
std::string resolve_link(const std::string& path) {
  struct stat link_status;
  if (::lstat(path.c_str(), &link_status) != 0 || !S_ISLNK(link_status.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  std::vector<char> target(PATH_MAX);
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
  if (length <= 0) return path;
  const std::string text(target.data(), static_cast<size_t>(length));
  if (text[0] == '/') return text;
  return directory_of(path) + "/" + text;
}

// Gives the new file at `fd` what readers of the old file at `path` rely
// on. Each step is best effort: a file system without labels, or a process
// that may not give files away, still gets the content replaced.
void keep_attributes(const std::string& path, int fd) {
  struct stat old_status;
  if (::stat(path.c_str(), &old_status) != 0) return;
  ::fchmod(fd, old_status.st_mode & 07777);
  if (::fchown(fd, old_status.st_uid, old_status.st_gid) != 0) {
    // Only a privileged process may give a file away; the mode still holds.
  }
  char label[256];
  const ssize_t size = ::getxattr(path.c_str(), kSecurityLabel, label, sizeof label);
  if (size > 0 && ::fsetxattr(fd, kSecurityLabel, label, static_cast<size_t>(size), 0) != 0) {
    // Without the right to relabel, the directory's default label stays.
  }
}

}  // namespace

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool sync_path(const std::string& path, bool directory) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0)));
  if (fd.get() < 0) return false;
  return ::fsync(fd.get()) == 0;
}

bool sync_directory(const std::string& directory) {
  return sync_path(directory, true);
}

AtomicFileWriter::AtomicFileWriter(const std::string& destination)
    : destination_(resolve_link(destination)),
      directory_(directory_of(destination_)),
      temporary_(directory_ + "/" + kTemporaryName) {
  open_temporary();
  // No right to create files there, but perhaps the right to write this one.
  if (fd_.get() < 0 && (error_ == EACCES || error_ == EPERM)) open_in_place();
}

void AtomicFileWriter::open_temporary() {
  fd_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd_.get() < 0) {
    error_ = errno;
    return;
  }
  keep_attributes(destination_, fd_.get());
}

void AtomicFileWriter::open_in_place() {
  UniqueFd fd(::open(destination_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (fd.get() < 0) return;  // the first error, about the directory, stays
  fd_ = std::move(fd);
  in_place_ = true;
  error_ = 0;
}

AtomicFileWriter::~AtomicFileWriter() {
  discard();
}

bool AtomicFileWriter::append(const char* data, size_t size) {
  if (fd_.get() < 0 || failed_) return false;
  if (!write_all(fd_.get(), data, size)) fail();
  return !failed_;
}

bool AtomicFileWriter::commit() {
  if (fd_.get() < 0 || failed_) {
    discard();
    return false;
  }
  // The content must be on disk before the rename publishes it: otherwise
  // a power cut can leave the name pointing at an empty file. The close is
  // checked too: a delayed write error shows there.
  if (::fsync(fd_.get()) != 0) fail();
  if (::close(fd_.release()) != 0 && !failed_) fail();
  if (in_place_) return !failed_;
  if (!failed_ && std::rename(temporary_.c_str(), destination_.c_str()) != 0) fail();
  if (failed_) {
    ::unlink(temporary_.c_str());
    return false;
  }
  if (!sync_directory(directory_)) {
    fail();
    return false;
  }
  return true;
}

void AtomicFileWriter::fail() {
  if (!failed_) error_ = errno;
  failed_ = true;
}

void AtomicFileWriter::discard() {
  if (fd_.get() < 0) return;
  const int saved = errno;
  fd_.reset();
  if (!in_place_) ::unlink(temporary_.c_str());
  errno = saved;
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

bool append_line_durably(const std::string& path, const std::string& line) {
  std::string contents;
  std::ifstream in(path, std::ios::binary);
  // An unreadable list must not be replaced by its last line alone.
  if (!in.is_open() && ::access(path.c_str(), F_OK) == 0) {
    errno = EACCES;
    return false;
  }
  if (in.is_open()) {
    std::ostringstream text;
    text << in.rdbuf();
    contents = text.str();
  }
  contents += line;
  contents += '\n';
  return replace_file_contents(path, contents);
}

}  // namespace kelmo
