// One step of a network: computes its top blobs from its bottom blobs and,
// backwards, the gradients of its bottoms and parameters.
#ifndef CAFFE_LAYER_HPP_
#define CAFFE_LAYER_HPP_

#include <vector>

#include "caffe/blob.hpp"
#include "caffe/common.hpp"
#include "caffe/proto/caffe.pb.h"

namespace caffe {

template <typename Dtype>
class Layer {
 public:
  // Takes parameter blobs stored in the layer parameter, if any.
  explicit Layer(const LayerParameter& param);
  virtual ~Layer() {}

  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Checks the blob counts, sets the layer up, shapes the tops and
  // records the loss weights.
  void SetUp(const vector<Blob<Dtype>*>& bottom, const vector<Blob<Dtype>*>& top);

  virtual void LayerSetUp(const vector<Blob<Dtype>*>& /*bottom*/,
                          const vector<Blob<Dtype>*>& /*top*/) {}
  virtual void Reshape(const vector<Blob<Dtype>*>& bottom, const vector<Blob<Dtype>*>& top) = 0;

  // Reshapes, computes the tops and returns this layer's weighted loss.
  Dtype Forward(const vector<Blob<Dtype>*>& bottom, const vector<Blob<Dtype>*>& top);
  void Backward(const vector<Blob<Dtype>*>& top, const vector<bool>& propagate_down,
                const vector<Blob<Dtype>*>& bottom) {
    Backward_cpu(top, propagate_down, bottom);
  }

  vector<shared_ptr<Blob<Dtype> > >& blobs() { return blobs_; }
  const LayerParameter& layer_param() const { return layer_param_; }
  // The layer parameter with the current parameter blobs.
  virtual void ToProto(LayerParameter* param, bool write_diff = false);

  Dtype loss(const int top_index) const {
    return (loss_.size() > static_cast<size_t>(top_index)) ? loss_[top_index] : Dtype(0);
  }
  void set_loss(const int top_index, const Dtype value);

  virtual const char* type() const { return ""; }

  virtual int ExactNumBottomBlobs() const { return -1; }
  virtual int MinBottomBlobs() const { return -1; }
  virtual int MaxBottomBlobs() const { return -1; }
  virtual int ExactNumTopBlobs() const { return -1; }
  virtual int MinTopBlobs() const { return -1; }
  virtual int MaxTopBlobs() const { return -1; }
  virtual bool EqualNumBottomTopBlobs() const { return false; }
  // True when the network should create missing top blobs.
  virtual bool AutoTopBlobs() const { return false; }
  virtual bool AllowForceBackward(const int /*bottom_index*/) const { return true; }

  bool param_propagate_down(const int param_id) {
    return (param_propagate_down_.size() > static_cast<size_t>(param_id))
               ? param_propagate_down_[param_id]
               : false;
  }
  void set_param_propagate_down(const int param_id, const bool value);

 protected:
  virtual void Forward_cpu(const vector<Blob<Dtype>*>& bottom, const vector<Blob<Dtype>*>& top) = 0;
  virtual void Backward_cpu(const vector<Blob<Dtype>*>& top, const vector<bool>& propagate_down,
                            const vector<Blob<Dtype>*>& bottom) = 0;

  virtual void CheckBlobCounts(const vector<Blob<Dtype>*>& bottom, const vector<Blob<Dtype>*>& top);
  // A top with a non-zero loss weight contributes weight x its values to
  // the loss; the weight is kept in the top's diff, where the backward pass
  // finds it as the gradient of the loss.
  void SetLossWeights(const vector<Blob<Dtype>*>& top);

  LayerParameter layer_param_;
  Phase phase_;
  vector<shared_ptr<Blob<Dtype> > > blobs_;
  vector<bool> param_propagate_down_;
  vector<Dtype> loss_;
};

}  // namespace caffe

#endif  // CAFFE_LAYER_HPP_
