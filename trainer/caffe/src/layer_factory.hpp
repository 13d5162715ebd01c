// Builds layers by their type name.
#ifndef CAFFE_SRC_LAYER_FACTORY_HPP_
#define CAFFE_SRC_LAYER_FACTORY_HPP_

#include "caffe/layer.hpp"

namespace caffe {
namespace internal {

// An unknown type ends the process with a message naming the layer.
shared_ptr<Layer<float> > CreateLayer(const LayerParameter& param);

}  // namespace internal
}  // namespace caffe

#endif  // CAFFE_SRC_LAYER_FACTORY_HPP_
