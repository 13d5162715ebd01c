// The row and element-wise kernels of math_kernels.hpp.
#include "math_kernels.hpp"

#include <algorithm>

#include "cpu_dispatch.hpp"

namespace caffe {
namespace kernels {

using internal::Load8;
using internal::Store8;
using internal::vf8;

CAFFE_KERNEL
void AddColumnSums(int M, int N, const float* A, float* y) {
  for (int m = 0; m < M; ++m) {
    const float* row = A + static_cast<size_t>(m) * N;
    int n = 0;
    for (; n + 8 <= N; n += 8) Store8(y + n, Load8(y + n) + Load8(row + n));
    for (; n < N; ++n) y[n] += row[n];
  }
}

// The element-wise kernels below are written with explicit vectors: the
// compiler's own vectoriser leaves comparisons as (mispredicted) branches.
// Each works in place, as it reads an element before writing it.

CAFFE_KERNEL
void ReluForward(int n, const float* in, float slope, float* out) {
  const vf8 zero = {};
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const vf8 x = Load8(in + i);
    const vf8 positive = x > zero ? x : zero;
    const vf8 negative = x < zero ? x : zero;
    Store8(out + i, positive + slope * negative);
  }
  for (; i < n; ++i) out[i] = std::max(in[i], 0.0f) + slope * std::min(in[i], 0.0f);
}

CAFFE_KERNEL
void ReluBackward(int n, const float* top_diff, const float* input, float slope,
                  float* bottom_diff) {
  const vf8 zero = {};
  const vf8 one = zero + 1.0f;
  const vf8 leak = zero + slope;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const vf8 factor = Load8(input + i) > zero ? one : leak;
    Store8(bottom_diff + i, Load8(top_diff + i) * factor);
  }
  for (; i < n; ++i) bottom_diff[i] = top_diff[i] * (input[i] > 0.0f ? 1.0f : slope);
}

CAFFE_KERNEL
void Subtract(int n, const float* x, float* y) {
  int i = 0;
  for (; i + 8 <= n; i += 8) Store8(y + i, Load8(y + i) - Load8(x + i));
  for (; i < n; ++i) y[i] -= x[i];
}

}  // namespace kernels
}  // namespace caffe
