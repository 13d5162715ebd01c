// The dense arithmetic of the layers and solvers, on row-major float
// matrices. The code is written once with portable vector types; on x86-64
// a copy built for AVX2 and FMA is chosen at run time when the processor
// has them.
#ifndef CAFFE_SRC_MATH_KERNELS_HPP_
#define CAFFE_SRC_MATH_KERNELS_HPP_

#include <vector>

namespace caffe {
namespace kernels {

// Working memory of Gemm, kept by the caller so that repeated products of
// the same shapes do not allocate.
struct GemmScratch {
  std::vector<float> pack;
  std::vector<float> compact;
  std::vector<int> rows;
};

// C (M x N) = op(A) * op(B), plus bias[n] on every row when bias is not
// null, plus the old C when accumulate is true (the bias is then not
// added). op(A) is M x K: A itself is M x K, or K x M when trans_a. op(B)
// is K x N: B itself is K x N, or N x K when trans_b.
void Gemm(bool trans_a, bool trans_b, int M, int N, int K, const float* A, const float* B,
          const float* bias, bool accumulate, float* C, GemmScratch* scratch);

// y[n] += sum over the M rows of A (M x N).
void AddColumnSums(int M, int N, const float* A, float* y);

// out = max(in, 0) + slope * min(in, 0); in and out may be the same.
void ReluForward(int n, const float* in, float slope, float* out);
// bottom_diff = top_diff * (1 where input > 0, else slope). bottom_diff may
// be top_diff; input may be the layer's output (in-place use).
void ReluBackward(int n, const float* top_diff, const float* input, float slope,
                  float* bottom_diff);

// y -= x
void Subtract(int n, const float* x, float* y);

// One Adam step for n parameters with gradient g:
//   m = (1 - beta1) g + beta1 m;  v = (1 - beta2) g^2 + beta2 v;
//   update = step * m / (sqrt(v) + eps)
// where step already holds the learning rate and bias correction.
void AdamUpdate(int n, const float* g, float beta1, float beta2, float eps, float step, float* m,
                float* v, float* update);

}  // namespace kernels
}  // namespace caffe

#endif  // CAFFE_SRC_MATH_KERNELS_HPP_
