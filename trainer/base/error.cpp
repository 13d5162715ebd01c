#include "base/error.h"

#include <cstring>

namespace kelmo {

std::string errno_message(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}

void throw_errno(const std::string& what, const std::string& path, int error) {
  throw Error(errno_message(what, path, error));
}

}  // namespace kelmo
