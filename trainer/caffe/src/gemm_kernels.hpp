// The matrix-product kernels behind Gemm (math_kernels.hpp), one family a
// file: gemm_panel.cpp for products with many rows, gemm_dot.cpp for those
// with few, gemm.cpp choosing between them. Each CAFFE_KERNEL function is
// built for every instruction set that cpu_dispatch.hpp names.
#ifndef CAFFE_SRC_GEMM_KERNELS_HPP_
#define CAFFE_SRC_GEMM_KERNELS_HPP_

#include "cpu_dispatch.hpp"

namespace caffe {
namespace kernels {

// The vector helpers every product kernel uses.
using internal::Load8;
using internal::Shuffle;
using internal::Store8;
using internal::vf8;
using internal::vi8;

// op(B) is packed in panels of kPanel columns (gemm_panel.cpp).
constexpr int kPanel = 16;

namespace detail {

// Packs op(B) (K x N) into ceil(N / kPanel) panels, each stored k-major and
// zero-padded past N. rows, when not null, names the rows of B (not
// transposed) to take.
void PackPanels(bool trans_b, int N, int K, const float* B, const int* rows, float* pack);

// C = op(A) * packed B (+ bias, or + C when accumulate) for every panel.
void PanelGemm(bool trans_a, int M, int N, int K, const float* A, const float* pack,
               const float* bias, bool accumulate, float* C);

// C = A * B^T (+ bias, or + C when accumulate), for M or N small.
void DotGemm(int M, int N, int K, const float* A, const float* B, const float* bias,
             bool accumulate, float* C);

// Lists the rows k of A (K x M) that hold a value other than zero; returns
// how many.
int NonZeroRows(int M, int K, const float* A, int* rows);

}  // namespace detail
}  // namespace kernels
}  // namespace caffe

#endif  // CAFFE_SRC_GEMM_KERNELS_HPP_
