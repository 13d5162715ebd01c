// Element-wise layers: the top has the bottom's shape and may be the
// bottom itself (in-place).
#ifndef CAFFE_SRC_LAYERS_NEURON_LAYERS_HPP_
#define CAFFE_SRC_LAYERS_NEURON_LAYERS_HPP_

#include <cmath>

#include "caffe/layer.hpp"

namespace caffe {

class NeuronLayer : public Layer<float> {
 public:
  explicit NeuronLayer(const LayerParameter& param) : Layer<float>(param) {}

  void Reshape(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override {
    if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
  }
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }
};

// "ReLU": max(x, 0) + negative_slope * min(x, 0).
class ReLULayer : public NeuronLayer {
 public:
  explicit ReLULayer(const LayerParameter& param) : NeuronLayer(param) {}
  const char* type() const override { return "ReLU"; }

 protected:
  void Forward_cpu(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;
  void Backward_cpu(const vector<Blob<float>*>& top, const vector<bool>& propagate_down,
                    const vector<Blob<float>*>& bottom) override;
};

// "Sigmoid": 1 / (1 + exp(-x)).
class SigmoidLayer : public NeuronLayer {
 public:
  explicit SigmoidLayer(const LayerParameter& param) : NeuronLayer(param) {}
  const char* type() const override { return "Sigmoid"; }

 protected:
  void Forward_cpu(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;
  void Backward_cpu(const vector<Blob<float>*>& top, const vector<bool>& propagate_down,
                    const vector<Blob<float>*>& bottom) override;
};

// The logistic function in a form that cannot overflow, evaluated in double
// as Caffe evaluates it, so that probabilities agree with Caffe's to the
// last bit more often.
inline float Sigmoid(float x) {
  return static_cast<float>(0.5 * std::tanh(0.5 * x) + 0.5);
}

}  // namespace caffe

#endif  // CAFFE_SRC_LAYERS_NEURON_LAYERS_HPP_
