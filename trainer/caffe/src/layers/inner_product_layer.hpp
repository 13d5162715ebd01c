// "InnerProduct": a fully connected layer, top = bottom x weights^T + bias,
// with the weights stored as num_output x inputs (inputs x num_output when
// transpose is set).
#ifndef CAFFE_SRC_LAYERS_INNER_PRODUCT_LAYER_HPP_
#define CAFFE_SRC_LAYERS_INNER_PRODUCT_LAYER_HPP_

#include <vector>

#include "caffe/layer.hpp"
#include "math_kernels.hpp"

namespace caffe {

class InnerProductLayer : public Layer<float> {
 public:
  explicit InnerProductLayer(const LayerParameter& param) : Layer<float>(param) {}

  void LayerSetUp(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;
  void Reshape(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;

  const char* type() const override { return "InnerProduct"; }
  int ExactNumBottomBlobs() const override { return 1; }
  int ExactNumTopBlobs() const override { return 1; }

 protected:
  void Forward_cpu(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;
  void Backward_cpu(const vector<Blob<float>*>& top, const vector<bool>& propagate_down,
                    const vector<Blob<float>*>& bottom) override;

 private:
  int M_ = 0;  // rows: the items of the batch
  int K_ = 0;  // inputs per item
  int N_ = 0;  // outputs per item
  int axis_ = 1;
  bool bias_term_ = true;
  bool transpose_ = false;
  vector<int> top_shape_;
  kernels::GemmScratch scratch_;
};

}  // namespace caffe

#endif  // CAFFE_SRC_LAYERS_INNER_PRODUCT_LAYER_HPP_
