// "SigmoidCrossEntropyLoss": the cross-entropy between sigmoid(bottom 0)
// and the targets in bottom 1, summed and divided by the normaliser of
// loss_param (by default the batch size).
#ifndef CAFFE_SRC_LAYERS_SIGMOID_CROSS_ENTROPY_LOSS_LAYER_HPP_
#define CAFFE_SRC_LAYERS_SIGMOID_CROSS_ENTROPY_LOSS_LAYER_HPP_

#include "caffe/layer.hpp"

namespace caffe {

// Takes two bottoms, logits and targets of equal count, and produces one scalar loss top.
class SigmoidCrossEntropyLossLayer : public Layer<float> {
 public:
  explicit SigmoidCrossEntropyLossLayer(const LayerParameter& param) : Layer<float>(param) {}

  void LayerSetUp(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;
  void Reshape(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;

  const char* type() const override { return "SigmoidCrossEntropyLoss"; }
  int ExactNumBottomBlobs() const override { return 2; }
  int ExactNumTopBlobs() const override { return 1; }
  // Lets the network create the loss top when the description names none.
  bool AutoTopBlobs() const override { return true; }
  // Backward can be forced into the logits, but never into the targets.
  bool AllowForceBackward(const int bottom_index) const override { return bottom_index != 1; }

 protected:
  void Forward_cpu(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;
  void Backward_cpu(const vector<Blob<float>*>& top, const vector<bool>& propagate_down,
                    const vector<Blob<float>*>& bottom) override;

 private:
  // Maps the normalisation mode to the divisor, which is always at least 1.
  float Normalizer(int valid_count) const;

  // Holds the sigmoid of each input from the forward pass; backward reads it instead of
  // recomputing it.
  Blob<float> sigmoid_output_;
  int outer_num_ = 0;
  int inner_num_ = 0;
  LossParameter_NormalizationMode normalization_ = LossParameter_NormalizationMode_BATCH_SIZE;
  bool has_ignore_label_ = false;
  int ignore_label_ = 0;
  // The divisor of the last forward pass, reused by backward.
  float normalizer_ = 1;
};

}  // namespace caffe

#endif  // CAFFE_SRC_LAYERS_SIGMOID_CROSS_ENTROPY_LOSS_LAYER_HPP_
