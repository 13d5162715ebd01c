#include "samples/sample_windows.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file_util.h"

namespace kelmo {
namespace {

[[noreturn]] void fail_write(const std::string& path, int error) {
  throw SampleWriteError(errno_message("cannot write window file", path, error));
}

// Writes the file `name` inside `dir_fd`. Messages name it by its path:
// `prefix` followed by what comes after the first `name_base` characters
// of `name`.
void write_file(int dir_fd, const std::string& name, const std::string& prefix, size_t name_base,
                const char* data, size_t size) {
  const UniqueFd file(
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) fail_write(prefix + name.substr(name_base), errno);
  if (!write_all(file.get(), data, size)) {
    const int error = errno;
    // A part of a window could still hold 120 values, with the last cut.
    ::unlinkat(dir_fd, name.c_str(), 0);
    fail_write(prefix + name.substr(name_base), error);
  }
}

void append_value(std::string& out, std::string_view value) {
  out.append(value.data(), value.size());
}

}  // namespace

void write_sample_windows(const std::string& prefix, const ValueList& accel, const ValueList& gyro,
                          int32_t window_size, int32_t sample_count, std::ostream& list,
                          int32_t dest_dir_length, int dest_dir_fd) {
  if (window_size < 1 || sample_count <= window_size) return;
  const size_t n = static_cast<size_t>(sample_count);
  const size_t w = static_cast<size_t>(window_size);

  // All sample lines one after another: window j is then the single
  // stretch from the start of line j to the start of line j + W.
  std::string lines;
  std::vector<size_t> line_starts;
  line_starts.reserve(n + 1);
  // Line k: the k-th value of each axis, x, y and z of each sensor in turn
  // (the lists are axis-major), the last comma turned into the line feed.
  const ValueList* const sensors[] = {&accel, &gyro};
  for (size_t k = 0; k < n; ++k) {
    line_starts.push_back(lines.size());
    for (const ValueList* sensor : sensors) {
      for (size_t axis = 0; axis < 3; ++axis) {
        append_value(lines, (*sensor)[axis * n + k]);
        lines += ',';
      }
    }
    lines.back() = '\n';
  }
  line_starts.push_back(lines.size());

  // The name the file is made under, inside the directory or whole, and
  // how much of it the list leaves out.
  const bool whole = dest_dir_fd == AT_FDCWD;
  std::string name = whole ? prefix : prefix.substr(static_cast<size_t>(dest_dir_length));
  const size_t name_base = name.size();
  const size_t listed_from = whole ? static_cast<size_t>(dest_dir_length) : 0;
  for (size_t j = 0; j < n - w; ++j) {
    name.resize(name_base);
    name += std::to_string(j);
    write_file(dest_dir_fd, name, prefix, name_base, lines.data() + line_starts[j],
               line_starts[j + w] - line_starts[j]);
    list.write(name.data() + listed_from, static_cast<std::streamsize>(name.size() - listed_from));
    list << " 1\n";
  }
}

}  // namespace kelmo
