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

void write_file(const std::string& path, const char* data, size_t size) {
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) fail_write(path, errno);
  if (!write_all(file.get(), data, size)) {
    const int error = errno;
    // A part of a window could still hold 120 values, with the last cut.
    ::unlink(path.c_str());
    fail_write(path, error);
  }
}

void append_value(std::string& out, std::string_view value) {
  out.append(value.data(), value.size());
}

}  // namespace

void write_sample_windows(const std::string& prefix, const ValueList& accel, const ValueList& gyro,
                          int32_t window_size, int32_t sample_count, std::ostream& list,
                          int32_t dest_dir_length) {
  if (window_size < 1 || sample_count <= window_size) return;
  const size_t n = static_cast<size_t>(sample_count);
  const size_t w = static_cast<size_t>(window_size);

  // All sample lines one after another: window j is then the single
  // stretch from the start of line j to the start of line j + W.
  std::string lines;
  std::vector<size_t> line_starts;
  line_starts.reserve(n + 1);
  for (size_t k = 0; k < n; ++k) {
    line_starts.push_back(lines.size());
    append_value(lines, accel[k]);
    lines += ',';
    append_value(lines, accel[n + k]);
    lines += ',';
    append_value(lines, accel[2 * n + k]);
    lines += ',';
    append_value(lines, gyro[k]);
    lines += ',';
    append_value(lines, gyro[n + k]);
    lines += ',';
    append_value(lines, gyro[2 * n + k]);
    lines += '\n';
  }
  line_starts.push_back(lines.size());

  const std::string list_prefix = prefix.substr(static_cast<size_t>(dest_dir_length));
  std::string path = prefix;
  for (size_t j = 0; j < n - w; ++j) {
    path.resize(prefix.size());
    path += std::to_string(j);
    write_file(path, lines.data() + line_starts[j], line_starts[j + w] - line_starts[j]);
    list << list_prefix << j << " 1\n";
  }
}

}  // namespace kelmo
