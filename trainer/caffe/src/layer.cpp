/*
 * Base of every layer. The constructor turns the stored blob protos into blobs_, and SetUp checks
 * blob counts, then calls LayerSetUp, Reshape and SetLossWeights in that order. Forward reshapes,
 * runs Forward_cpu and returns the sum of data times diff over the tops with a loss weight. That
 * sum is only right because SetLossWeights wrote each weight into those tops' diffs. Only the
 * float instantiation is built here.
 */
#include "caffe/layer.hpp"

#include <boost/make_shared.hpp>

#include "fatal.hpp"

namespace caffe {

using internal::Die;

template <typename Dtype>
Layer<Dtype>::Layer(const LayerParameter& param) : layer_param_(param), phase_(param.phase()) {
  for (const BlobProto& stored : layer_param_.blobs()) {
    blobs_.push_back(boost::make_shared<Blob<Dtype> >());
    blobs_.back()->FromProto(stored);
  }
  // ToProto writes the blobs from blobs_; no second copy is kept.
  layer_param_.clear_blobs();
}

template <typename Dtype>
void Layer<Dtype>::SetUp(const vector<Blob<Dtype>*>& bottom, const vector<Blob<Dtype>*>& top) {
  // Counts are checked first, so LayerSetUp never sees the wrong number of blobs.
  CheckBlobCounts(bottom, top);
  LayerSetUp(bottom, top);
  Reshape(bottom, top);
  // Loss weights go last because they are written across each top's diff, which needs the size
  // Reshape gives it.
  SetLossWeights(top);
}

template <typename Dtype>
Dtype Layer<Dtype>::Forward(const vector<Blob<Dtype>*>& bottom, const vector<Blob<Dtype>*>& top) {
  // Reshape runs on every pass, so tops follow any change in the bottom shapes.
  Reshape(bottom, top);
  Forward_cpu(bottom, top);
  Dtype loss = 0;
  for (size_t top_id = 0; top_id < top.size(); ++top_id) {
    if (!this->loss(static_cast<int>(top_id))) continue;
    const int count = top[top_id]->count();
    const Dtype* data = top[top_id]->cpu_data();
    // The diff holds the loss weight that SetLossWeights wrote. For example, a top holding [0.5,
    // 1.5] with weight 2 adds 1 + 3 = 4.
    const Dtype* weights = top[top_id]->cpu_diff();
    for (int i = 0; i < count; ++i) loss += data[i] * weights[i];
  }
  return loss;
}

template <typename Dtype>
void Layer<Dtype>::ToProto(LayerParameter* param, bool write_diff) {
  param->Clear();
  param->CopyFrom(layer_param_);
  // The blobs come only from blobs_, so the proto carries their current values.
  param->clear_blobs();
  for (const auto& blob : blobs_) blob->ToProto(param->add_blobs(), write_diff);
}

template <typename Dtype>
void Layer<Dtype>::set_loss(const int top_index, const Dtype value) {
  // The vector grows with zeros, so tops that were never set report a loss weight of 0. For
  // example, set_loss(2, w) on an empty vector gives {0, 0, w}.
  if (loss_.size() <= static_cast<size_t>(top_index)) loss_.resize(top_index + 1, Dtype(0));
  loss_[top_index] = value;
}

template <typename Dtype>
void Layer<Dtype>::set_param_propagate_down(const int param_id, const bool value) {
  if (param_propagate_down_.size() <= static_cast<size_t>(param_id)) {
    // New entries default to true, so every parameter propagates unless it is switched off.
    param_propagate_down_.resize(param_id + 1, true);
  }
  param_propagate_down_[param_id] = value;
}

template <typename Dtype>
void Layer<Dtype>::CheckBlobCounts(const vector<Blob<Dtype>*>& bottom,
                                   const vector<Blob<Dtype>*>& top) {
  const std::string where = internal::Concat("layer '", layer_param_.name(), "' (", type(), ")");
  const int bottoms = static_cast<int>(bottom.size());
  const int tops = static_cast<int>(top.size());
  // A negative limit means no limit of that kind is checked.
  if (ExactNumBottomBlobs() >= 0 && bottoms != ExactNumBottomBlobs()) {
    Die(where, " takes ", ExactNumBottomBlobs(), " bottom blob(s), not ", bottoms);
  }
  if (MinBottomBlobs() >= 0 && bottoms < MinBottomBlobs()) {
    Die(where, " takes at least ", MinBottomBlobs(), " bottom blob(s), not ", bottoms);
  }
  if (MaxBottomBlobs() >= 0 && bottoms > MaxBottomBlobs()) {
    Die(where, " takes at most ", MaxBottomBlobs(), " bottom blob(s), not ", bottoms);
  }
  if (ExactNumTopBlobs() >= 0 && tops != ExactNumTopBlobs()) {
    Die(where, " produces ", ExactNumTopBlobs(), " top blob(s), not ", tops);
  }
  if (MinTopBlobs() >= 0 && tops < MinTopBlobs()) {
    Die(where, " produces at least ", MinTopBlobs(), " top blob(s), not ", tops);
  }
  if (MaxTopBlobs() >= 0 && tops > MaxTopBlobs()) {
    Die(where, " produces at most ", MaxTopBlobs(), " top blob(s), not ", tops);
  }
  if (EqualNumBottomTopBlobs() && bottoms != tops) {
    Die(where, " needs as many top blobs as bottom blobs");
  }
}

template <typename Dtype>
void Layer<Dtype>::SetLossWeights(const vector<Blob<Dtype>*>& top) {
  const int weights = layer_param_.loss_weight_size();
  if (weights == 0) return;
  // loss_weight must be given for every top or for none. Any other count ends the process.
  if (weights != static_cast<int>(top.size())) {
    Die("layer '", layer_param_.name(), "': give loss_weight once per top blob or not at all");
  }
  for (int top_id = 0; top_id < weights; ++top_id) {
    const Dtype weight = layer_param_.loss_weight(top_id);
    // A zero weight leaves loss_ and that top's diff untouched, so the top adds nothing to the
    // loss Forward returns.
    if (weight == Dtype(0)) continue;
    set_loss(top_id, weight);
    Dtype* diff = top[top_id]->mutable_cpu_diff();
    for (int i = 0; i < top[top_id]->count(); ++i) diff[i] = weight;
  }
}

template class Layer<float>;

}  // namespace caffe
