// Loading stored parameter blobs into a network's layers.
#ifndef CAFFE_SRC_TRAINED_LAYERS_HPP_
#define CAFFE_SRC_TRAINED_LAYERS_HPP_

#include <string>

#include "caffe/net.hpp"

namespace caffe {
namespace internal {

// Copies the blobs of every layer of `source` into the network's layer of
// the same name. Source layers the network lacks, or that hold no blobs,
// are skipped. A blob that does not fit, or a source that fills none of
// the network's parameters, ends the process with a message that names
// `source_name`.
void CopyTrainedLayers(const NetParameter& source, const std::string& source_name, Net<float>* net);

}  // namespace internal
}  // namespace caffe

#endif  // CAFFE_SRC_TRAINED_LAYERS_HPP_
