/*
 * Formats a failure as its action, its quoted path and the text for the errno.
 */
#include "files/errno_message.h"

#include <cstring>

namespace kelmo {

// Takes `error` by value, so a caller can pass an errno saved before other calls changed it.
std::string errno_message(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}

}  // namespace kelmo
