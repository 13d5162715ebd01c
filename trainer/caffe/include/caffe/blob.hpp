// An n-dimensional array of values (data) and of their gradients (diff),
// stored row-major.
#ifndef CAFFE_BLOB_HPP_
#define CAFFE_BLOB_HPP_

#include <string>
#include <vector>

#include "caffe/common.hpp"
#include "caffe/proto/caffe.pb.h"

namespace caffe {

const int kMaxBlobAxes = 32;

template <typename Dtype>
class Blob {
 public:
  Blob() : count_(0) {}
  explicit Blob(const int num, const int channels, const int height, const int width);
  explicit Blob(const vector<int>& shape);

  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  // Changes the shape. Storage only grows, so reshaping to the same or a
  // smaller size keeps the buffers (and their values).
  void Reshape(const int num, const int channels, const int height, const int width);
  void Reshape(const vector<int>& shape);
  void Reshape(const BlobShape& shape);
  void ReshapeLike(const Blob& other) { Reshape(other.shape()); }

  string shape_string() const;
  const vector<int>& shape() const { return shape_; }
  int shape(int index) const { return shape_[CanonicalAxisIndex(index)]; }
  int num_axes() const { return static_cast<int>(shape_.size()); }
  int count() const { return count_; }
  int count(int start_axis, int end_axis) const {
    if (start_axis < 0 || end_axis > num_axes() || start_axis > end_axis) {
      DieOfAxisRange(start_axis, end_axis);
    }
    int count = 1;
    for (int i = start_axis; i < end_axis; ++i) count *= shape_[i];
    return count;
  }
  int count(int start_axis) const { return count(start_axis, num_axes()); }
  // Turns a negative index (counting from the end) into a positive one.
  int CanonicalAxisIndex(int axis_index) const;

  // The 4-D accessors of older code.
  int num() const { return LegacyShape(0); }
  int channels() const { return LegacyShape(1); }
  int height() const { return LegacyShape(2); }
  int width() const { return LegacyShape(3); }
  int LegacyShape(int index) const;

  int offset(const int n, const int c = 0, const int h = 0, const int w = 0) const {
    return ((n * channels() + c) * height() + h) * width() + w;
  }
  int offset(const vector<int>& indices) const;

  void CopyFrom(const Blob<Dtype>& source, bool copy_diff = false, bool reshape = false);

  Dtype data_at(const int n, const int c, const int h, const int w) const {
    return cpu_data()[offset(n, c, h, w)];
  }
  Dtype diff_at(const int n, const int c, const int h, const int w) const {
    return cpu_diff()[offset(n, c, h, w)];
  }

  const Dtype* cpu_data() const { return data_.data(); }
  const Dtype* cpu_diff() const { return diff_.data(); }
  Dtype* mutable_cpu_data() { return data_.data(); }
  Dtype* mutable_cpu_diff() { return diff_.data(); }

  // data -= diff
  void Update();
  // Takes shape (when reshape is true) and values from a stored blob;
  // without reshape the shapes must already agree.
  void FromProto(const BlobProto& proto, bool reshape = true);
  void ToProto(BlobProto* proto, bool write_diff = false) const;

  Dtype asum_data() const;
  Dtype asum_diff() const;
  Dtype sumsq_data() const;
  Dtype sumsq_diff() const;
  void scale_data(Dtype scale_factor);
  void scale_diff(Dtype scale_factor);

  bool ShapeEquals(const BlobProto& other);

 protected:
  [[noreturn]] void DieOfAxisRange(int start_axis, int end_axis) const;

  vector<Dtype> data_;
  vector<Dtype> diff_;
  vector<int> shape_;
  int count_;
};

}  // namespace caffe

#endif  // CAFFE_BLOB_HPP_
