// "Input": tops whose shape the description gives and whose values the
// caller writes before each forward pass. The network lists them as its
// input blobs.
#ifndef CAFFE_SRC_LAYERS_INPUT_LAYER_HPP_
#define CAFFE_SRC_LAYERS_INPUT_LAYER_HPP_

#include "caffe/layer.hpp"

namespace caffe {

class InputLayer : public Layer<float> {
 public:
  explicit InputLayer(const LayerParameter& param) : Layer<float>(param) {}

  void LayerSetUp(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;
  // The caller may reshape the tops; nothing to do here.
  void Reshape(const vector<Blob<float>*>&, const vector<Blob<float>*>&) override {}

  const char* type() const override { return "Input"; }
  int ExactNumBottomBlobs() const override { return 0; }
  int MinTopBlobs() const override { return 1; }

 protected:
  void Forward_cpu(const vector<Blob<float>*>&, const vector<Blob<float>*>&) override {}
  void Backward_cpu(const vector<Blob<float>*>&, const vector<bool>&,
                    const vector<Blob<float>*>&) override {}
};

}  // namespace caffe

#endif  // CAFFE_SRC_LAYERS_INPUT_LAYER_HPP_
