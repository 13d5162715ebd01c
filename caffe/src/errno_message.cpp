/*
 * Joins an action, a quoted path and strerror's text for an errno value.
 */
#include "errno_message.hpp"

#include <cstring>

namespace caffe {
namespace internal {

std::string ErrnoMessage(const std::string& what, const std::string& path, int error) {
  return what + " '" + path + "': " + std::strerror(error);
}

}  // namespace internal
}  // namespace caffe
