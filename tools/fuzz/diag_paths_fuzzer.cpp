// diagdata_copy's path building on names of any length: join_path for
// both buffer sizes, then copy_folder and remove_dir on a directory whose
// entries carry the fuzzed names, placed so that the formed paths come
// near the 127- and 255-character limits. A path that does not fit must
// never be acted on in a shortened form: no file appears under a cut
// name, every file whose path fits is copied whole, and a removal leaves
// only what it could not name.
//
// Input: byte 0 pads the source directory's path (0 to 255 characters
// more), the rest is one entry name per line (the 16th takes the rest).
//
// The scratch tree outlives an input: the destination directories (one
// per padding) are made once and emptied of the copies after each input,
// and only a source tree that the removal had to leave is removed again.
// Files are made, read and listed with plain system calls, which keeps
// the time of an input in the copier.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diag_paths.h"
#include "fuzz_support.h"
#include "testing/path_forms.h"

// The copier logs every entry; the messages are formatted (so that a
// format/argument mismatch still shows) and dropped.
extern "C" int __android_log_print(int, const char*, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return length;
}

namespace {

// Entries per input. The copier treats each entry alone, so a few reach
// every path of it; more only add system calls to every input.
constexpr size_t kMaxNames = 16;

template <size_t N>
void check_join(const std::string& dir, const std::string& name) {
  char buf[N];
  const bool fits = dir.size() + 1 + name.size() < N;
  if (diagcopy::join_path(buf, dir.c_str(), name.c_str()) != fits) {
    kelmo_fuzz::fail("diag: join_path misjudges whether a path fits");
  }
  if (fits && std::string(buf) != dir + "/" + name) kelmo_fuzz::fail("diag: join_path is wrong");
}

// The padding's directories are named with "p" alone and outlive an
// input, so an entry named so could meet one of them in the destination,
// where no copy can be made whatever the copier does: such names are left
// out.
bool usable_name(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos &&
         name.find_first_not_of('p') != std::string_view::npos;
}

// Creates the file `path` holding `text`; false when it cannot.
bool put_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return whole;
}

std::string read_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[512];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
  ::close(fd);
  return text;
}

// A directory path of at least `length` characters under `base`.
std::string padded_dir(const std::string& base, size_t length) {
  std::string dir = base;
  while (dir.size() < length) {
    const size_t part = std::min<size_t>(length - dir.size(), 60);
    dir += "/" + std::string(std::max<size_t>(part, 2) - 1, 'p');
  }
  return dir;
}

// Makes `dir` and the directories above it, from `base` down; those that
// exist already are kept.
void make_dirs(const std::string& base, const std::string& dir) {
  for (size_t end = dir.find('/', base.size());; end = dir.find('/', end + 1)) {
    const std::string made = dir.substr(0, end);
    if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) {
      kelmo_fuzz::fail("diag: cannot make " + made);
    }
    if (end == std::string::npos) return;
  }
}

// Names of the entries of the directory `dir` that are not directories.
// Read with getdents64 into a buffer of the process: opendir would
// allocate one for every call.
std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) kelmo_fuzz::fail("diag: cannot list " + dir);
  alignas(dirent64) static char buf[16384];
  ssize_t got;
  while ((got = ::getdents64(fd, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      struct stat info;
      if (type == DT_UNKNOWN && ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
      }
      if (type != DT_DIR) names.emplace(name);
    }
  }
  ::close(fd);
  return names;
}

// Removes what the removal left of the source tree: the entries made
// under `src` and the padding directories up to `root`. Nothing else is
// ever made there.
void remove_left_over(const std::string& root, const std::string& src,
                      const std::set<std::string>& made) {
  for (const std::string& name : made) {
    const std::string path = src + "/" + name;
    if (::unlink(path.c_str()) != 0) ::rmdir(path.c_str());
  }
  for (std::string dir = src; dir.size() >= root.size(); dir.resize(dir.rfind('/'))) {
    ::rmdir(dir.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string scratch = kelmo_fuzz::scratch_dir() + "diag";

  std::vector<std::string> names;
  for (const std::string_view line :
       kelmo_fuzz::split_input(kelmo_fuzz::as_view(data + 1, size - 1), "\n", kMaxNames)) {
    if (usable_name(line)) names.emplace_back(line);
  }
  const std::string src = padded_dir(scratch + "/src", scratch.size() + 4 + data[0]);
  const std::string dst = padded_dir(scratch + "/dst", scratch.size() + 4 + data[0]);
  for (const std::string& name : names) {
    check_join<diagcopy::kPathBufferSize>(src, name);
    check_join<diagcopy::kRemovePathBufferSize>(src, name);
  }

  make_dirs(kelmo_fuzz::scratch_dir(), src);
  make_dirs(kelmo_fuzz::scratch_dir(), dst);
  std::set<std::string> made;
  std::set<std::string> expected;
  for (const std::string& name : names) {
    if (!made.insert(name).second) continue;
    if (name[0] == 'd') {
      ::mkdir((src + "/" + name).c_str(), 0755);  // not copied: one level only
      continue;
    }
    const bool fits = src.size() + 1 + name.size() < diagcopy::kPathBufferSize &&
                      dst.size() + 1 + name.size() < diagcopy::kPathBufferSize;
    if (put_file(src + "/" + name, name) && fits) expected.insert(name);
  }

  if (diagcopy::test_support::copy_folder(src.c_str(), dst.c_str()) != 0)
    kelmo_fuzz::fail("diag: copy_folder failed");
  // The destination directories of other paddings may lie inside this
  // one; the copier makes no directory, so only other entries count.
  const std::set<std::string> copied = files_in(dst);
  if (copied != expected)
    kelmo_fuzz::fail("diag: copy_folder copied other files than it could name");
  for (const std::string& name : copied) {
    const std::string copy = dst + "/" + name;
    if (read_file(copy) != name) kelmo_fuzz::fail("diag: a copy is not whole");
    ::unlink(copy.c_str());  // the destination is empty for the next input
  }

  // Every entry whose path fits the removal's buffer goes; the others and
  // the directories above them stay.
  const std::string src_root = scratch + "/src";
  if (diagcopy::test_support::remove_dir(src_root.c_str()) != 0)
    kelmo_fuzz::fail("diag: remove_dir failed");
  struct stat info;
  if (::lstat(src_root.c_str(), &info) == 0) {
    for (const std::string& name : made) {
      const std::string path = src + "/" + name;
      if (path.size() < diagcopy::kRemovePathBufferSize && ::lstat(path.c_str(), &info) == 0 &&
          S_ISREG(info.st_mode)) {
        kelmo_fuzz::fail("diag: remove_dir left a file it could name: " + path);
      }
    }
    // What the removal could not name would be copied with the next input.
    remove_left_over(src_root, src, made);
  }
  return 0;
}
