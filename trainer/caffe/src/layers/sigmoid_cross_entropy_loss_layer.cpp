/*
 * Computes the sigmoid cross-entropy loss and its gradient. LayerSetUp picks the normalisation
 * mode and the ignore label. Reshape checks that the two inputs agree and sizes a buffer for the
 * sigmoids. Forward_cpu fills that buffer, sums a stable per-element loss over non-ignored
 * elements and stores the normaliser. Backward_cpu reuses both, so it must follow a forward pass
 * on the same inputs.
 */
#include "layers/sigmoid_cross_entropy_loss_layer.hpp"

#include <algorithm>
#include <cmath>

#include "fatal.hpp"
#include "layers/neuron_layers.hpp"

namespace caffe {

using internal::Die;

void SigmoidCrossEntropyLossLayer::LayerSetUp(const vector<Blob<float>*>& /*bottom*/,
                                              const vector<Blob<float>*>& /*top*/) {
  // A loss layer counts fully towards the loss unless told otherwise.
  if (layer_param_.loss_weight_size() == 0) layer_param_.add_loss_weight(1.0f);
  const LossParameter& param = layer_param_.loss_param();
  // normalization takes precedence over the normalize flag: normalize true means VALID, false
  // means BATCH_SIZE, and neither set also gives BATCH_SIZE.
  if (param.has_normalization()) {
    normalization_ = param.normalization();
  } else if (param.has_normalize()) {
    normalization_ = param.normalize() ? LossParameter_NormalizationMode_VALID
                                       : LossParameter_NormalizationMode_BATCH_SIZE;
  } else {
    normalization_ = LossParameter_NormalizationMode_BATCH_SIZE;
  }
  has_ignore_label_ = param.has_ignore_label();
  ignore_label_ = param.ignore_label();
}

void SigmoidCrossEntropyLossLayer::Reshape(const vector<Blob<float>*>& bottom,
                                           const vector<Blob<float>*>& top) {
  const std::string& name = layer_param_.name();
  // Only the count and the first dimension must match, so data of 64x1 with labels of 64 is
  // accepted.
  if (bottom[0]->num_axes() == 0 || bottom[1]->num_axes() == 0 ||
      bottom[0]->shape(0) != bottom[1]->shape(0)) {
    Die("layer '", name, "': the data and label must have the same first dimension");
  }
  if (bottom[0]->count() != bottom[1]->count()) {
    Die("layer '", name, "': the inputs must have the same count (", bottom[0]->count(), " and ",
        bottom[1]->count(), ")");
  }
  outer_num_ = bottom[0]->shape(0);
  // inner_num_ is the number of values per item and is used only by FULL normalisation.
  inner_num_ = bottom[0]->count(1);
  top[0]->Reshape(vector<int>());
  sigmoid_output_.ReshapeLike(*bottom[0]);
}

float SigmoidCrossEntropyLossLayer::Normalizer(int valid_count) const {
  float normalizer = 1;
  switch (normalization_) {
    case LossParameter_NormalizationMode_FULL:
      normalizer = static_cast<float>(outer_num_ * inner_num_);
      break;
    case LossParameter_NormalizationMode_VALID:
      normalizer = static_cast<float>(valid_count);
      break;
    case LossParameter_NormalizationMode_BATCH_SIZE:
      normalizer = static_cast<float>(outer_num_);
      break;
    case LossParameter_NormalizationMode_NONE:
      normalizer = 1;
      break;
  }
  // The normaliser is clamped to at least 1, so an all-ignored batch under VALID gives a loss of 0
  // rather than 0/0.
  return std::max(1.0f, normalizer);
}

void SigmoidCrossEntropyLossLayer::Forward_cpu(const vector<Blob<float>*>& bottom,
                                               const vector<Blob<float>*>& top) {
  const int count = bottom[0]->count();
  const float* input = bottom[0]->cpu_data();
  const float* target = bottom[1]->cpu_data();
  float* sigmoid = sigmoid_output_.mutable_cpu_data();
  int valid_count = 0;
  float loss = 0;
  for (int i = 0; i < count; ++i) {
    sigmoid[i] = Sigmoid(input[i]);
    // Ignored elements still get their sigmoid stored, but add nothing to the loss or to the valid
    // count.
    if (has_ignore_label_ && static_cast<int>(target[i]) == ignore_label_) continue;
    // -[t log s + (1 - t) log(1 - s)] in a form that neither overflows nor
    // loses precision for large |x|.
    const float x = input[i];
    const float positive = x >= 0 ? 1.0f : 0.0f;
    // Worked example: x=3, t=1 gives positive=1, and 3*(1-1) - log1p(exp(-3)) = -0.0486. The loss
    // therefore grows by 0.0486, which is -log(sigmoid(3)). The exponent is always -|x|, so exp
    // never overflows.
    loss -= x * (target[i] - positive) - std::log1p(std::exp(x - 2 * x * positive));
    ++valid_count;
  }
  // Stored so that Backward_cpu divides by the same value.
  normalizer_ = Normalizer(valid_count);
  top[0]->mutable_cpu_data()[0] = loss / normalizer_;
}

void SigmoidCrossEntropyLossLayer::Backward_cpu(const vector<Blob<float>*>& top,
                                                const vector<bool>& propagate_down,
                                                const vector<Blob<float>*>& bottom) {
  if (propagate_down[1]) {
    // Labels get no gradient, and asking for one ends the process rather than being ignored.
    Die("layer '", layer_param_.name(), "': cannot backpropagate to the label input");
  }
  if (!propagate_down[0]) return;
  const int count = bottom[0]->count();
  const float* sigmoid = sigmoid_output_.cpu_data();
  const float* target = bottom[1]->cpu_data();
  float* diff = bottom[0]->mutable_cpu_diff();
  // The scale combines the incoming gradient of the loss with the normaliser of the forward pass.
  const float scale = top[0]->cpu_diff()[0] / normalizer_;
  for (int i = 0; i < count; ++i) {
    const bool ignored = has_ignore_label_ && static_cast<int>(target[i]) == ignore_label_;
    // The derivative of the loss is sigmoid(x) - t per element; x=0, t=1 gives -0.5 times the
    // scale.
    diff[i] = ignored ? 0.0f : (sigmoid[i] - target[i]) * scale;
  }
}

}  // namespace caffe
