/*
 * Thin wrappers over POSIX calls and boost.filesystem that report a failure as false with errno
 * set, converting boost error codes through fail_with. The throwing and printing forms build on
 * these, and the directory scan underlies both the regular-file name list and its joined paths.
 */
#include "base/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <boost/filesystem.hpp>

#include "base/console.h"
#include "base/error.h"
#include "base/fs_errno.h"

namespace kelmo {

namespace fs = boost::filesystem;

bool remove_if_present(const std::string& path) {
  // errno is read only when unlink failed, so a missing file counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool remove_tree(const std::string& path) {
  boost::system::error_code error;
  fs::remove_all(path, error);
  // fail_with always returns false, so this is true exactly when no error code was set.
  return !error || fail_with(error);
}

bool make_directory(const std::string& path) {
  boost::system::error_code error;
  fs::create_directory(path, error);
  // An existing directory leaves no error code here, so it counts as made; an existing regular
  // file does not.
  return !error || fail_with(error);
}

void remove_file_or_throw(const std::string& path) {
  if (!remove_if_present(path)) throw_errno("cannot remove", path);
}

void remove_tree_or_throw(const std::string& path) {
  if (!remove_tree(path)) throw_errno("cannot remove", path);
}

void make_directory_or_throw(const std::string& path) {
  if (!make_directory(path)) throw_errno("cannot create directory", path);
}

void remove_or_report(const std::string& path) {
  if (!remove_if_present(path)) print_line(errno_message("cannot remove", path));
}

bool path_exists(const std::string& path) {
  boost::system::error_code error;
  return fs::exists(path, error) && !error;
}

bool list_directory(const std::string& directory, std::vector<std::string>& paths) {
  boost::system::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return fail_with(error);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // An increment error ends the listing, but the entries read so far are kept and the result is
    // still true.
    if (error) break;
    paths.push_back(it->path().string());
  }
  return true;
}

std::string joined_path_prefix(const std::string& directory) {
  // An empty directory gives an empty prefix, so names stay as they are; "d" gives "d/", and "d/"
  // stays "d/".
  return directory.empty() || directory.back() == '/' ? directory : directory + "/";
}

std::vector<std::string> regular_file_names_in(const std::string& directory) {
  std::vector<std::string> names;
  // A directory that cannot be listed holds no file to act on.
  static_cast<void>(regular_file_names_in(directory, names));
  return names;
}

bool regular_file_names_in(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  // closedir runs on every return path through the unique_ptr's deleter.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // The entry's type comes with the listing; a link, or a file system
    // that does not give the type, needs the file's status.
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat info;
      // fstatat with no flags follows links, so a link to a regular file counts, while a dangling
      // link fails the call and is skipped.
      regular = ::fstatat(::dirfd(dir.get()), name, &info, 0) == 0 && S_ISREG(info.st_mode);
    }
    if (regular) names.emplace_back(name);
  }
  return true;
}

std::vector<std::string> regular_files_in(const std::string& directory) {
  std::vector<std::string> files = regular_file_names_in(directory);
  const std::string prefix = joined_path_prefix(directory);
  for (std::string& file : files) file.insert(0, prefix);
  return files;
}

void for_each_key_value_line(
    const std::string& path,
    const std::function<void(const std::string& key, const std::string& value)>& take) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    std::string value;
    // Lines with fewer than two words fail the extraction and are skipped; words after the second
    // are ignored.
    if (words >> key >> value) take(key, value);
  }
}

bool read_whole_file(const std::string& path, std::string& contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  // contents is assigned only on success, so a failure leaves the caller's string as it was.
  contents = text.str();
  return true;
}

}  // namespace kelmo
