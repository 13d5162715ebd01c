// The Caffe-compatible layer ends the process on a file it cannot use, as
// Caffe's "OrDie" readers do. Fuzz targets link caffe_died.cpp, which
// replaces that ending with this exception, so that one process can try
// many inputs and a refused input counts as a clean refusal, not a crash.
#ifndef KELMO_TOOLS_FUZZ_SUPPORT_CAFFE_DIED_H_
#define KELMO_TOOLS_FUZZ_SUPPORT_CAFFE_DIED_H_

#include <stdexcept>
#include <string>

namespace kelmo_fuzz {

class CaffeDied : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kelmo_fuzz

#endif  // KELMO_TOOLS_FUZZ_SUPPORT_CAFFE_DIED_H_
