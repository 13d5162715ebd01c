// Initial values of parameter blobs, drawn from the process-wide generator.
#ifndef CAFFE_SRC_FILLER_HPP_
#define CAFFE_SRC_FILLER_HPP_

#include <string>

#include "caffe/blob.hpp"
#include "caffe/proto/caffe.pb.h"

namespace caffe {
namespace internal {

// "constant" sets every value to `value`; "gaussian" draws each from
// N(mean, std). Another type, or a std that is not positive, ends the
// process with a message naming the layer.
void FillBlob(const FillerParameter& param, const std::string& layer_name, Blob<float>* blob);

// One 32-bit draw from the process-wide generator.
unsigned int RandomUint();

}  // namespace internal
}  // namespace caffe

#endif  // CAFFE_SRC_FILLER_HPP_
