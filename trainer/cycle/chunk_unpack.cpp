#include "cycle/chunk_unpack.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <boost/filesystem.hpp>

#include "base/console.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/fs_errno.h"
#include "files/atomic_file.h"

namespace kelmo {
namespace {

namespace fs = boost::filesystem;

// Staging directories start with ".": no chunk name does, and nothing
// that lists the data directory for chunks takes them for one.
constexpr char kStagingPrefix[] = ".unpacking-";

void remove_stale_staging(const std::string& data_dir) {
  std::vector<std::string> entries;
  // Nothing to clear where the directory cannot be listed.
  static_cast<void>(list_directory(data_dir, entries));
  for (const std::string& path : entries) {
    if (fs::path(path).filename().string().rfind(kStagingPrefix, 0) != 0) continue;
    // A staging directory that stays is tried again on the next unpack.
    static_cast<void>(remove_tree(path));
  }
}

// Whether the running kernel's syncfs reports write-back errors.
bool running_kernel_reports_syncfs_errors() {
  utsname name;
  return ::uname(&name) == 0 && syncfs_reports_errors(name.release);
}

// Flushes the tree `unpacked`, written below the directory open as
// `staging_fd`, to disk. One syncfs of the file system writes out every
// file and directory at once instead of one flush per file, and reports
// the file system's write-back errors since `staging_fd` was opened, which
// the caller did before anything was unpacked. Every file is flushed on
// its own where syncfs would not do as much: on a kernel whose syncfs
// keeps write-back errors to itself, and on a FUSE file system, whose
// syncfs need not reach the server's storage (the server may keep
// written data until each file is flushed).
bool flush_unpacked(int staging_fd, const std::string& unpacked) {
  static const bool errors_reported = running_kernel_reports_syncfs_errors();
  struct statfs info;
  if (::fstatfs(staging_fd, &info) != 0) return false;
  if (!errors_reported || info.f_type == FUSE_SUPER_MAGIC) return sync_tree(unpacked);
  return ::syncfs(staging_fd) == 0;
}

}  // namespace

bool syncfs_reports_errors(const std::string& kernel_release) {
  unsigned major = 0;
  unsigned minor = 0;
  if (std::sscanf(kernel_release.c_str(), "%u.%u", &major, &minor) != 2) return false;
  return major > 5 || (major == 5 && minor >= 8);
}

bool sync_tree(const std::string& root) {
  boost::system::error_code error;
  fs::recursive_directory_iterator it(root, error);
  if (error) return fail_with(error);
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return fail_with(error);
    const fs::file_status status = it->symlink_status(error);
    if (error) return fail_with(error);
    if (fs::is_regular_file(status) && !sync_path(it->path().string(), false)) return false;
    if (fs::is_directory(status) && !sync_path(it->path().string(), true)) return false;
  }
  return sync_path(root, true);
}

bool chunk_cut_short(const std::string& chunk_dir, const std::string& negative_list_path) {
  std::ifstream list(negative_list_path);
  std::string line;
  while (std::getline(list, line)) {
    const size_t space = line.rfind(' ');
    if (space == std::string::npos || space == 0) continue;
    // One status per file: a regular file of no bytes was cut short.
    struct stat info;
    const std::string path = chunk_dir + line.substr(0, space);
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) return true;
  }
  return false;
}

bool unpack_chunk_whole(const std::string& data_dir, const std::string& chunk_name,
                        const std::function<bool(const std::string&)>& unpack_into) {
  remove_stale_staging(data_dir);
  const std::string staging = data_dir + kStagingPrefix + chunk_name + "/";
  const std::string unpacked = staging + chunk_name;
  const std::string target = data_dir + chunk_name;
  auto give_up = [&](const std::string& why) {
    print_line(chunk_name + " not unpacked: " + why);
    // What stays is removed before the next unpack.
    static_cast<void>(remove_tree(staging));
    return false;
  };

  if (!make_directory(staging)) return give_up(errno_message("cannot create", staging));
  // Opened before the unpack, so that the flush reports every write-back
  // error of the unpack.
  const UniqueFd staging_fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (staging_fd.get() < 0) return give_up(errno_message("cannot open", staging));
  if (!unpack_into(staging)) return give_up("the archive could not be unpacked whole");
  boost::system::error_code error;
  if (!fs::is_directory(unpacked, error)) return give_up("the archive holds no " + chunk_name);
  if (!flush_unpacked(staging_fd.get(), unpacked)) {
    return give_up(errno_message("cannot flush", unpacked));
  }
  if (std::rename(unpacked.c_str(), target.c_str()) != 0) {
    return give_up(errno_message("cannot rename '" + unpacked + "' into place at", target));
  }
  if (!sync_directory(data_dir)) {
    // The directory stands whole; only its name may not survive a power
    // cut, in which case the next run unpacks the chunk again.
    print_line(errno_message("cannot flush", data_dir));
  }
  // The staging directory is empty now; one left behind is removed before
  // the next unpack.
  static_cast<void>(remove_tree(staging));
  return true;
}

}  // namespace kelmo
