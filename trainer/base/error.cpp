/*
 * Defines throw_errno, which wraps errno_message's text in an Error.
 */
#include "base/error.h"

namespace kelmo {

void throw_errno(const std::string& what, const std::string& path, int error) {
  throw Error(errno_message(what, path, error));
}

}  // namespace kelmo
