/*
 * Streams a file through a 64 KiB buffer into an AtomicFileWriter and commits only once every
 * chunk was appended and the source was read to its end. Any failure prints "Error" and leaves
 * errno set, which copy_file_or_throw turns into a thrown error naming both paths.
 */
#include "base/file_copy.h"

#include <cerrno>
#include <fstream>

#include "base/console.h"
#include "base/error.h"
#include "files/atomic_file.h"

namespace kelmo {

bool copy_whole_file(const std::string& source, const std::string& destination) {
  int error = 0;
  std::ifstream in(source, std::ios::binary);
  if (!in.is_open()) {
    error = errno;
  } else {
    AtomicFileWriter out(destination);
    if (out.is_open()) {
      char buffer[1 << 16];
      bool written = true;
      while (written && in) {
        // Cleared so that a failed read leaves its own errno, not an older one.
        errno = 0;
        in.read(buffer, sizeof buffer);
        if (in.bad()) error = errno;
        written = out.append(buffer, static_cast<size_t>(in.gcount()));
      }
      if (written && in.eof() && out.commit()) return true;
    }
    if (error == 0) error = out.error();
  }
  print_line("Error");
  // The caller's message names the reason.
  errno = error != 0 ? error : EIO;
  return false;
}

void copy_file_or_throw(const std::string& source, const std::string& destination) {
  if (!copy_whole_file(source, destination)) {
    throw_errno("cannot copy '" + source + "' to", destination);
  }
}

}  // namespace kelmo
