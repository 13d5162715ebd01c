// How the library reports: informational lines and fatal errors go to
// standard error. A fatal error ends the process with status 1, as Caffe's
// "OrDie" readers end it; callers never see a half-loaded object.
#ifndef CAFFE_SRC_FATAL_HPP_
#define CAFFE_SRC_FATAL_HPP_

#include <sstream>
#include <string>

namespace caffe {
namespace internal {

[[noreturn]] void DieWithMessage(const std::string& message);
void LogLine(const std::string& line);

template <typename... Parts>
std::string Concat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

template <typename... Parts>
[[noreturn]] void Die(const Parts&... parts) {
  DieWithMessage(Concat(parts...));
}

template <typename... Parts>
void Log(const Parts&... parts) {
  LogLine(Concat(parts...));
}

}  // namespace internal
}  // namespace caffe

#endif  // CAFFE_SRC_FATAL_HPP_
