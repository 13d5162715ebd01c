/*
 * Blob keeps a shape, its element count and two parallel buffers, data and diff, indexed in
 * row-major order. Every Reshape path ends in the vector form, which checks the axis count,
 * negative sizes and int overflow before committing the new shape. The buffers only grow, so
 * shrinking reshapes reuse storage and later loops stop at count_. FromProto and ToProto move a
 * blob to and from a BlobProto, reading either the old four-field shape or the N-D one. Update
 * applies diff to data, and only float and double are built.
 */
#include "caffe/blob.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <type_traits>

#include "fatal.hpp"
#include "math_kernels.hpp"

namespace caffe {

using internal::Die;

namespace {

// Shapes have a handful of axes: a plain loop beats a call to memcmp.
bool SameShape(const vector<int>& a, const vector<int>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

template <typename Dtype>
Blob<Dtype>::Blob(const int num, const int channels, const int height, const int width)
    : count_(0) {
  Reshape(num, channels, height, width);
}

template <typename Dtype>
Blob<Dtype>::Blob(const vector<int>& shape) : count_(0) {
  // An empty shape makes a scalar with count 1, since the product over no axes stays 1.
  Reshape(shape);
}

template <typename Dtype>
void Blob<Dtype>::Reshape(const int num, const int channels, const int height, const int width) {
  Reshape(vector<int>{num, channels, height, width});
}

template <typename Dtype>
void Blob<Dtype>::Reshape(const vector<int>& shape) {
  // Layers reshape their tops on every forward pass; mostly nothing changes.
  // (A new blob also has no axes but holds no value yet: not a scalar.)
  if (!shape.empty() && SameShape(shape, shape_)) return;
  // Checked before anything changes, so a rejected shape leaves the blob as it was.
  if (shape.size() > static_cast<size_t>(kMaxBlobAxes)) {
    Die("a blob may have at most ", kMaxBlobAxes, " axes, not ", shape.size());
  }
  int count = 1;
  for (const int dim : shape) {
    if (dim < 0) Die("blob dimensions must not be negative: ", dim);
    // Tested before multiplying. With count 65536 and dim 65536, INT_MAX / dim is 32767, which is
    // below count, so the overflow is caught. A zero dimension skips the division and makes count
    // 0.
    if (dim != 0 && count > INT_MAX / dim) Die("blob size exceeds INT_MAX");
    count *= dim;
  }
  shape_ = shape;
  count_ = count;
  // Storage never shrinks: a smaller shape keeps the larger buffers, and old values beyond count_
  // remain there.
  if (static_cast<size_t>(count_) > data_.size()) {
    data_.resize(count_);
    diff_.resize(count_);
  }
}

template <typename Dtype>
void Blob<Dtype>::Reshape(const BlobShape& shape) {
  if (shape.dim_size() > kMaxBlobAxes) {
    Die("a blob may have at most ", kMaxBlobAxes, " axes, not ", shape.dim_size());
  }
  vector<int> dims(shape.dim_size());
  for (int i = 0; i < shape.dim_size(); ++i) {
    // Oversized stored dimensions are rejected before narrowing to int. Negative ones pass here
    // and are caught by the vector Reshape.
    if (shape.dim(i) > INT_MAX) Die("blob dimension ", shape.dim(i), " exceeds INT_MAX");
    dims[i] = static_cast<int>(shape.dim(i));
  }
  Reshape(dims);
}

template <typename Dtype>
string Blob<Dtype>::shape_string() const {
  ostringstream stream;
  for (const int dim : shape_) stream << dim << " ";
  stream << "(" << count_ << ")";
  return stream.str();
}

template <typename Dtype>
void Blob<Dtype>::DieOfAxisRange(int start_axis, int end_axis) const {
  Die("axes ", start_axis, "..", end_axis, " are out of range for a blob of ", num_axes(), " axes");
}

template <typename Dtype>
int Blob<Dtype>::CanonicalAxisIndex(int axis_index) const {
  // Valid indices are in [-num_axes, num_axes), and negative ones count from the end, so axis -1
  // of a 4-axis blob is 3.
  if (axis_index < -num_axes() || axis_index >= num_axes()) {
    Die("axis ", axis_index, " is out of range for a blob of ", num_axes(), " axes (shape ",
        shape_string(), ")");
  }
  return axis_index < 0 ? axis_index + num_axes() : axis_index;
}

template <typename Dtype>
int Blob<Dtype>::LegacyShape(int index) const {
  if (num_axes() > 4) Die("4-D accessors used on a blob of ", num_axes(), " axes");
  // Missing axes read as 1. For a 10 x 5 blob, LegacyShape(-4) is 1 and LegacyShape(-1) is 5.
  if (index >= num_axes() || index < -num_axes()) return 1;
  return shape(index);
}

template <typename Dtype>
int Blob<Dtype>::offset(const vector<int>& indices) const {
  if (indices.size() > shape_.size()) Die("too many indices for a blob of ", num_axes(), " axes");
  // Missing trailing indices count as 0. For shape 2 x 3 x 4 and indices {1, 2}: 0*2+1 = 1, then
  // 1*3+2 = 5, then 5*4 = 20.
  int offset = 0;
  for (int i = 0; i < num_axes(); ++i) {
    offset *= shape_[i];
    if (static_cast<size_t>(i) < indices.size()) offset += indices[i];
  }
  return offset;
}

template <typename Dtype>
void Blob<Dtype>::CopyFrom(const Blob<Dtype>& source, bool copy_diff, bool reshape) {
  // On a mismatch without reshape, the process ends. With reshape, this blob first takes the
  // source's shape.
  if (source.count() != count_ || source.shape() != shape_) {
    if (!reshape)
      Die("cannot copy a blob of shape ", source.shape_string(), " into ", shape_string());
    ReshapeLike(source);
  }
  const Dtype* from = copy_diff ? source.cpu_diff() : source.cpu_data();
  Dtype* to = copy_diff ? mutable_cpu_diff() : mutable_cpu_data();
  std::copy(from, from + count_, to);
}

template <typename Dtype>
void Blob<Dtype>::Update() {
  // Only float has a kernel, so any other Dtype takes the plain loop.
  if constexpr (std::is_same_v<Dtype, float>) {
    kernels::Subtract(count_, cpu_diff(), mutable_cpu_data());
  } else {
    Dtype* data = mutable_cpu_data();
    const Dtype* diff = cpu_diff();
    for (int i = 0; i < count_; ++i) data[i] -= diff[i];
  }
}

template <typename Dtype>
bool Blob<Dtype>::ShapeEquals(const BlobProto& other) {
  if (other.has_num() || other.has_channels() || other.has_height() || other.has_width()) {
    // Older files give 4-D shapes padded with leading ones (a bias of N
    // values is 1 x 1 x 1 x N), so compare from the last axis.
    return shape_.size() <= 4 && LegacyShape(-4) == other.num() &&
           LegacyShape(-3) == other.channels() && LegacyShape(-2) == other.height() &&
           LegacyShape(-1) == other.width();
  }
  // N-D shapes must match axis for axis, with no padding.
  if (other.shape().dim_size() != num_axes()) return false;
  for (int i = 0; i < num_axes(); ++i) {
    if (other.shape().dim(i) != shape_[i]) return false;
  }
  return true;
}

template <typename Dtype>
void Blob<Dtype>::FromProto(const BlobProto& proto, bool reshape) {
  if (reshape) {
    // If any legacy field is present, the four of them define a 4-D shape and the N-D shape is
    // ignored.
    if (proto.has_num() || proto.has_channels() || proto.has_height() || proto.has_width()) {
      Reshape(vector<int>{proto.num(), proto.channels(), proto.height(), proto.width()});
    } else {
      Reshape(proto.shape());
    }
  } else if (!ShapeEquals(proto)) {
    Die("stored blob does not have the shape ", shape_string());
  }
  Dtype* data = mutable_cpu_data();
  // double_data wins over data when both are set. Either one must hold exactly count_ values, so
  // an empty proto fits only a blob of count 0.
  if (proto.double_data_size() > 0) {
    if (proto.double_data_size() != count_) {
      Die("stored blob holds ", proto.double_data_size(), " values for its shape of ", count_);
    }
    for (int i = 0; i < count_; ++i) data[i] = static_cast<Dtype>(proto.double_data(i));
  } else {
    if (proto.data_size() != count_) {
      Die("stored blob holds ", proto.data_size(), " values for its shape of ", count_);
    }
    for (int i = 0; i < count_; ++i) data[i] = static_cast<Dtype>(proto.data(i));
  }
  Dtype* diff = mutable_cpu_diff();
  // The diff is optional. Without either diff field, the blob's current diff is left untouched.
  if (proto.double_diff_size() > 0) {
    if (proto.double_diff_size() != count_) Die("stored blob diff does not fit its shape");
    for (int i = 0; i < count_; ++i) diff[i] = static_cast<Dtype>(proto.double_diff(i));
  } else if (proto.diff_size() > 0) {
    if (proto.diff_size() != count_) Die("stored blob diff does not fit its shape");
    for (int i = 0; i < count_; ++i) diff[i] = static_cast<Dtype>(proto.diff(i));
  }
}

template <typename Dtype>
void Blob<Dtype>::ToProto(BlobProto* proto, bool write_diff) const {
  // Only the N-D shape is written. All four value lists are cleared so that a reused proto keeps
  // none of its old values.
  proto->clear_shape();
  for (const int dim : shape_) proto->mutable_shape()->add_dim(dim);
  proto->clear_data();
  proto->clear_diff();
  proto->clear_double_data();
  proto->clear_double_diff();
  // Doubles go to the double lists and every other type to the float lists. Diffs are written only
  // when write_diff is set.
  if constexpr (std::is_same_v<Dtype, double>) {
    proto->mutable_double_data()->Add(cpu_data(), cpu_data() + count_);
    if (write_diff) proto->mutable_double_diff()->Add(cpu_diff(), cpu_diff() + count_);
  } else {
    proto->mutable_data()->Add(cpu_data(), cpu_data() + count_);
    if (write_diff) proto->mutable_diff()->Add(cpu_diff(), cpu_diff() + count_);
  }
}

template <typename Dtype>
Dtype Blob<Dtype>::asum_data() const {
  Dtype sum = 0;
  // These sums stop at count_, ignoring spare storage kept from a larger earlier shape.
  for (int i = 0; i < count_; ++i) sum += std::fabs(data_[i]);
  return sum;
}

template <typename Dtype>
Dtype Blob<Dtype>::asum_diff() const {
  Dtype sum = 0;
  for (int i = 0; i < count_; ++i) sum += std::fabs(diff_[i]);
  return sum;
}

template <typename Dtype>
Dtype Blob<Dtype>::sumsq_data() const {
  Dtype sum = 0;
  for (int i = 0; i < count_; ++i) sum += data_[i] * data_[i];
  return sum;
}

template <typename Dtype>
Dtype Blob<Dtype>::sumsq_diff() const {
  Dtype sum = 0;
  for (int i = 0; i < count_; ++i) sum += diff_[i] * diff_[i];
  return sum;
}

template <typename Dtype>
void Blob<Dtype>::scale_data(Dtype scale_factor) {
  for (int i = 0; i < count_; ++i) data_[i] *= scale_factor;
}

template <typename Dtype>
void Blob<Dtype>::scale_diff(Dtype scale_factor) {
  for (int i = 0; i < count_; ++i) diff_[i] *= scale_factor;
}

template class Blob<float>;
template class Blob<double>;

}  // namespace caffe
