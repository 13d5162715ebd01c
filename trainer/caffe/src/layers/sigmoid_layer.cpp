/*
 * An element-wise sigmoid layer whose backward pass uses the derivative written in terms of the
 * forward output.
 */
#include "layers/neuron_layers.hpp"

namespace caffe {

void SigmoidLayer::Forward_cpu(const vector<Blob<float>*>& bottom,
                               const vector<Blob<float>*>& top) {
  const float* in = bottom[0]->cpu_data();
  float* out = top[0]->mutable_cpu_data();
  const int count = bottom[0]->count();
  for (int i = 0; i < count; ++i) out[i] = Sigmoid(in[i]);
}

void SigmoidLayer::Backward_cpu(const vector<Blob<float>*>& top, const vector<bool>& propagate_down,
                                const vector<Blob<float>*>& bottom) {
  if (!propagate_down[0]) return;
  const float* out = top[0]->cpu_data();
  const float* top_diff = top[0]->cpu_diff();
  float* bottom_diff = bottom[0]->mutable_cpu_diff();
  const int count = bottom[0]->count();
  // out*(1-out) is the sigmoid's derivative, so only the top's data is read; an output of 0.5
  // gives a factor of 0.25.
  for (int i = 0; i < count; ++i) bottom_diff[i] = top_diff[i] * out[i] * (1.0f - out[i]);
}

}  // namespace caffe
