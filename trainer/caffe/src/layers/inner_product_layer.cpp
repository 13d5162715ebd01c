/*
 * A fully connected layer built on kernels::Gemm. LayerSetUp fixes N (outputs) and K (values per
 * item from axis_ on), then either creates and fills the weight and optional bias blobs or checks
 * the ones already present. Reshape derives M (items before axis_) and the top shape. The forward
 * and backward passes are Gemm calls in the needed arrangements, all sharing one scratch.
 */
#include "layers/inner_product_layer.hpp"

#include <boost/make_shared.hpp>

#include "fatal.hpp"
#include "filler.hpp"
#include "math_kernels.hpp"

namespace caffe {

using internal::Die;

void InnerProductLayer::LayerSetUp(const vector<Blob<float>*>& bottom,
                                   const vector<Blob<float>*>& /*top*/) {
  const InnerProductParameter& param = layer_param_.inner_product_param();
  const std::string& name = layer_param_.name();
  // num_output is unsigned; 0 and anything above INT32_MAX are rejected before the int cast.
  if (param.num_output() == 0 || param.num_output() > static_cast<uint32_t>(INT32_MAX)) {
    Die("layer '", name, "': inner_product_param needs a positive num_output");
  }
  N_ = static_cast<int>(param.num_output());
  bias_term_ = param.bias_term();
  transpose_ = param.transpose();
  axis_ = bottom[0]->CanonicalAxisIndex(param.axis());
  // K_ is the product of the bottom dims from axis_ on; a bottom of 64x3x4x10 with axis 1 gives
  // K=120.
  K_ = bottom[0]->count(axis_);
  const vector<int> weight_shape = transpose_ ? vector<int>{K_, N_} : vector<int>{N_, K_};
  const size_t expected_blobs = bias_term_ ? 2 : 1;
  // Blobs that already exist are kept only if their number and shapes match exactly; a mismatch is
  // fatal.
  if (blobs_.empty()) {
    blobs_.push_back(boost::make_shared<Blob<float> >(weight_shape));
    internal::FillBlob(param.weight_filler(), name, blobs_[0].get());
    if (bias_term_) {
      blobs_.push_back(boost::make_shared<Blob<float> >(vector<int>{N_}));
      internal::FillBlob(param.bias_filler(), name, blobs_[1].get());
    }
  } else if (blobs_.size() != expected_blobs || blobs_[0]->shape() != weight_shape ||
             (bias_term_ && blobs_[1]->shape() != vector<int>{N_})) {
    Die("layer '", name, "': the stored parameter blobs do not fit ", N_, " outputs of ", K_,
        " inputs");
  }
  param_propagate_down_.assign(blobs_.size(), true);
}

void InnerProductLayer::Reshape(const vector<Blob<float>*>& bottom,
                                const vector<Blob<float>*>& top) {
  const vector<int>& shape = bottom[0]->shape();
  const int inputs = bottom[0]->count(axis_);
  // K is fixed at set-up, so a later reshape may change only the dims before axis_.
  if (inputs != K_) {
    Die("layer '", layer_param_.name(), "': input has ", inputs,
        " values per item but the layer was set up for ", K_);
  }
  // M_ folds every leading dim into rows: a bottom of 64x120 with axis 1 gives M=64 and a top of
  // 64xN.
  M_ = bottom[0]->count(0, axis_);
  top_shape_.assign(shape.begin(), shape.begin() + axis_);
  top_shape_.push_back(N_);
  top[0]->Reshape(top_shape_);
}

void InnerProductLayer::Forward_cpu(const vector<Blob<float>*>& bottom,
                                    const vector<Blob<float>*>& top) {
  const float* bias = bias_term_ ? blobs_[1]->cpu_data() : nullptr;
  // With weights stored N x K, trans_b turns them into K x N, giving bottom (M x K) times
  // weights^T. With transpose set, the stored K x N weights are used as they are.
  kernels::Gemm(false, !transpose_, M_, N_, K_, bottom[0]->cpu_data(), blobs_[0]->cpu_data(), bias,
                false, top[0]->mutable_cpu_data(), &scratch_);
}

void InnerProductLayer::Backward_cpu(const vector<Blob<float>*>& top,
                                     const vector<bool>& propagate_down,
                                     const vector<Blob<float>*>& bottom) {
  const float* top_diff = top[0]->cpu_diff();
  const float* bottom_data = bottom[0]->cpu_data();
  if (param_propagate_down(0)) {
    float* weight_diff = blobs_[0]->mutable_cpu_diff();
    if (transpose_) {
      // Accumulates bottom^T (K x M) times top_diff (M x N) into the K x N weight gradient.
      kernels::Gemm(true, false, K_, N_, M_, bottom_data, top_diff, nullptr, true, weight_diff,
                    &scratch_);
    } else {
      // Accumulates top_diff^T (N x M) times bottom (M x K) into the N x K weight gradient.
      kernels::Gemm(true, false, N_, K_, M_, top_diff, bottom_data, nullptr, true, weight_diff,
                    &scratch_);
    }
  }
  if (bias_term_ && param_propagate_down(1)) {
    // The bias gradient adds the column sums of top_diff over the M rows.
    kernels::AddColumnSums(M_, N_, top_diff, blobs_[1]->mutable_cpu_diff());
  }
  if (propagate_down[0]) {
    // Overwrites the bottom gradient (accumulate is false) with top_diff (M x N) times the weights
    // viewed as N x K.
    kernels::Gemm(false, transpose_, M_, K_, N_, top_diff, blobs_[0]->cpu_data(), nullptr, false,
                  bottom[0]->mutable_cpu_diff(), &scratch_);
  }
}

}  // namespace caffe
