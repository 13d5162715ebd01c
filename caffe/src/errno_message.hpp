// The one place where the layer turns errno into text.
#ifndef CAFFE_SRC_ERRNO_MESSAGE_HPP_
#define CAFFE_SRC_ERRNO_MESSAGE_HPP_

#include <cerrno>
#include <string>

namespace caffe {
namespace internal {

// "<what> '<path>': <text of error>", e.g. "cannot open '/a/b': No such
// file or directory".
std::string ErrnoMessage(const std::string& what, const std::string& path, int error = errno);

}  // namespace internal
}  // namespace caffe

#endif  // CAFFE_SRC_ERRNO_MESSAGE_HPP_
