// Stands in for the layer's fatal.cpp. It defines every function of that
// file, so the linker never takes fatal.o from the library: a program
// linked with this object throws CaffeDied where the library would end the
// process. The messages are dropped unless KELMO_FUZZ_VERBOSE is set, to
// keep the fuzzer's output readable.
#include <cstdio>
#include <cstdlib>

#include "caffe_died.h"
#include "fatal.hpp"

namespace caffe {
namespace internal {
namespace {

bool verbose() {
  static const bool on = std::getenv("KELMO_FUZZ_VERBOSE") != nullptr;
  return on;
}

}  // namespace

void DieWithMessage(const std::string& message) {
  if (verbose()) std::fprintf(stderr, "caffe: error: %s\n", message.c_str());
  throw kelmo_fuzz::CaffeDied(message);
}

void LogLine(const std::string& line) {
  if (verbose()) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace internal
}  // namespace caffe
