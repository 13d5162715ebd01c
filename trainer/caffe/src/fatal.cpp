/*
 * Writes each message as one line to standard error and flushes it at once. DieWithMessage then
 * ends the process with EXIT_FAILURE.
 */
#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace caffe {
namespace internal {

void DieWithMessage(const std::string& message) {
  std::fprintf(stderr, "caffe: error: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(EXIT_FAILURE);
}

void LogLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace internal
}  // namespace caffe
