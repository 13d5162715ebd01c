/*
 * Maps a layer's type string to a constructor through a fixed table searched in order. CreateLayer
 * returns a new float layer for the first entry whose name matches. When nothing matches, it
 * builds a comma-separated list of every known name and ends the process with a message.
 */
#include "layer_factory.hpp"

#include <boost/make_shared.hpp>

#include "fatal.hpp"
#include "layers/data_layer.hpp"
#include "layers/inner_product_layer.hpp"
#include "layers/input_layer.hpp"
#include "layers/neuron_layers.hpp"
#include "layers/sigmoid_cross_entropy_loss_layer.hpp"

namespace caffe {
namespace internal {
namespace {

// Wraps each layer class in a plain function, so the table can hold function pointers and be a
// constexpr array.
template <typename LayerType>
shared_ptr<Layer<float> > Make(const LayerParameter& param) {
  return boost::make_shared<LayerType>(param);
}

struct LayerType {
  const char* name;
  shared_ptr<Layer<float> > (*create)(const LayerParameter&);
};

constexpr LayerType kLayerTypes[] = {
    {"Data", &Make<DataLayer>},
    {"InnerProduct", &Make<InnerProductLayer>},
    {"Input", &Make<InputLayer>},
    {"ReLU", &Make<ReLULayer>},
    {"Sigmoid", &Make<SigmoidLayer>},
    {"SigmoidCrossEntropyLoss", &Make<SigmoidCrossEntropyLossLayer>},
};

}  // namespace

shared_ptr<Layer<float> > CreateLayer(const LayerParameter& param) {
  for (const LayerType& type : kLayerTypes) {
    if (param.type() == type.name) return type.create(param);
  }
  std::string known;
  for (const LayerType& type : kLayerTypes)
    known += (known.empty() ? "" : ", ") + std::string(type.name);
  Die("layer '", param.name(), "' has unknown layer type '", param.type(),
      "' (known types: ", known, ")");
}

}  // namespace internal
}  // namespace caffe
