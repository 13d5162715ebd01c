/*
 * ReLU forward and backward hand the work to the shared kernels, reading negative_slope from the
 * layer parameters on each call.
 */
#include "layers/neuron_layers.hpp"
#include "math_kernels.hpp"

namespace caffe {

void ReLULayer::Forward_cpu(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) {
  kernels::ReluForward(bottom[0]->count(), bottom[0]->cpu_data(),
                       layer_param_.relu_param().negative_slope(), top[0]->mutable_cpu_data());
}

void ReLULayer::Backward_cpu(const vector<Blob<float>*>& top, const vector<bool>& propagate_down,
                             const vector<Blob<float>*>& bottom) {
  if (!propagate_down[0]) return;
  // Passing the bottom's data also works in place, where it holds the output, because the kernel
  // accepts that.
  kernels::ReluBackward(bottom[0]->count(), top[0]->cpu_diff(), bottom[0]->cpu_data(),
                        layer_param_.relu_param().negative_slope(), bottom[0]->mutable_cpu_diff());
}

}  // namespace caffe
