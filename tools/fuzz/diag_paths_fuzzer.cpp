// diagdata_copy's path building on names of any length: join_path for
// both buffer sizes, then copy_folder and remove_dir on a directory whose
// entries carry the fuzzed names, placed so that the formed paths come
// near the 127- and 255-character limits. A path that does not fit must
// never be acted on in a shortened form: no file appears under a cut
// name, every file whose path fits is copied whole, and a removal leaves
// only what it could not name.
//
// Input: byte 0 pads the source directory's path (0 to 255 characters
// more), the rest is one entry name per line.
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diag_paths.h"
#include "fuzz_support.h"
#include "testing/path_forms.h"

namespace fs = std::filesystem;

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

template <size_t N>
void check_join(const std::string& dir, const std::string& name) {
  char buf[N];
  const bool fits = dir.size() + 1 + name.size() < N;
  if (diagcopy::join_path(buf, dir.c_str(), name.c_str()) != fits) {
    kelmo_fuzz::fail("diag: join_path misjudges whether a path fits");
  }
  if (fits && std::string(buf) != dir + "/" + name) kelmo_fuzz::fail("diag: join_path is wrong");
}

bool usable_name(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

// Names of every entry under `root`, relative to it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    names.insert(fs::relative(it->path(), root).string());
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string scratch = kelmo_fuzz::scratch_dir() + "diag";
  std::error_code ignored;
  fs::remove_all(scratch, ignored);

  std::vector<std::string> names;
  for (const std::string_view line :
       kelmo_fuzz::split_input(kelmo_fuzz::as_view(data + 1, size - 1), "\n", 64)) {
    if (usable_name(line)) names.emplace_back(line);
  }
  const std::string src = padded_dir(scratch + "/src", scratch.size() + 4 + data[0]);
  const std::string dst = padded_dir(scratch + "/dst", scratch.size() + 4 + data[0]);
  for (const std::string& name : names) {
    check_join<diagcopy::kPathBufferSize>(src, name);
    check_join<diagcopy::kRemovePathBufferSize>(src, name);
  }

  fs::create_directories(src);
  fs::create_directories(dst);
  std::set<std::string> made;
  for (const std::string& name : names) {
    if (!made.insert(name).second) continue;
    if (name[0] == 'd') {
      fs::create_directory(src + "/" + name, ignored);  // not copied: one level only
    } else {
      std::ofstream(src + "/" + name, std::ios::binary) << name;
    }
  }

  if (diagcopy::test_support::copy_folder(src.c_str(), dst.c_str()) != 0)
    kelmo_fuzz::fail("diag: copy_folder failed");
  std::set<std::string> expected;
  for (const std::string& name : made) {
    const bool fits = src.size() + 1 + name.size() < diagcopy::kPathBufferSize &&
                      dst.size() + 1 + name.size() < diagcopy::kPathBufferSize;
    if (name[0] != 'd' && fits && fs::exists(src + "/" + name)) expected.insert(name);
  }
  std::set<std::string> copied;
  for (const auto& entry : fs::directory_iterator(dst)) {
    copied.insert(entry.path().filename().string());
  }
  if (copied != expected)
    kelmo_fuzz::fail("diag: copy_folder copied other files than it could name");
  for (const std::string& name : copied) {
    if (read_file(dst + "/" + name) != name) kelmo_fuzz::fail("diag: a copy is not whole");
  }

  // Every entry whose path fits the removal's buffer goes; the others and
  // the directories above them stay.
  if (diagcopy::test_support::remove_dir((scratch + "/src").c_str()) != 0)
    kelmo_fuzz::fail("diag: remove_dir failed");
  for (const std::string& left : tree(scratch + "/src")) {
    const std::string path = scratch + "/src/" + left;
    if (path.size() < diagcopy::kRemovePathBufferSize && fs::is_regular_file(path)) {
      kelmo_fuzz::fail("diag: remove_dir left a file it could name: " + path);
    }
  }
  return 0;
}
