#include "base/file_copy.h"

#include <fstream>

#include "base/console.h"
#include "base/error.h"
#include "files/atomic_file.h"

namespace kelmo {

bool copy_whole_file(const std::string& source, const std::string& destination) {
  std::ifstream in(source, std::ios::binary);
  if (in.is_open()) {
    AtomicFileWriter out(destination);
    if (out.is_open()) {
      char buffer[1 << 16];
      bool written = true;
      while (written && in) {
        in.read(buffer, sizeof buffer);
        written = out.append(buffer, static_cast<size_t>(in.gcount()));
      }
      if (written && in.eof() && out.commit()) return true;
    }
  }
  print_line("Error");
  return false;
}

void copy_file_or_throw(const std::string& source, const std::string& destination) {
  if (!copy_whole_file(source, destination)) {
    throw Error("cannot copy '" + source + "' to '" + destination + "'");
  }
}

}  // namespace kelmo
