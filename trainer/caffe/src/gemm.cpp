// Gemm: chooses the kernel for a product's shape and leaves out the rows
// that add nothing.
#include "math_kernels.hpp"

#include <cstring>

#include "gemm_kernels.hpp"

namespace caffe {
namespace kernels {

namespace detail {

// Lists the rows k of A (K x M) that hold a value other than zero; returns
// how many. Branch-free on the values.
CAFFE_KERNEL
int NonZeroRows(int M, int K, const float* A, int* rows) {
  const vf8 zero = {};
  int count = 0;
  for (int k = 0; k < K; ++k) {
    const float* row = A + static_cast<size_t>(k) * M;
    vi8 any = {};
    int m = 0;
    for (; m + 8 <= M; m += 8) any |= Load8(row + m) != zero;
    bool nonzero = false;
    for (int j = 0; j < 8; ++j) nonzero |= any[j] != 0;
    for (; m < M; ++m) nonzero |= row[m] != 0.0f;
    rows[count] = k;
    count += nonzero;
  }
  return count;
}

}  // namespace detail

void Gemm(bool trans_a, bool trans_b, int M, int N, int K, const float* A, const float* B,
          const float* bias, bool accumulate, float* C, GemmScratch* scratch) {
  if (M <= 0 || N <= 0) return;
  if (!trans_a && trans_b && (M < 4 || N < 8)) {
    detail::DotGemm(M, N, K, A, B, bias, accumulate, C);
    return;
  }
  const int* rows = nullptr;
  if (trans_a && !trans_b) {
    // A weight gradient: rows of A that are all zero (items of the batch
    // that the loss no longer moves) add nothing, and are left out. The sum
    // of the others is taken in the same order, so the result is the same.
    scratch->rows.resize(K);
    const int kept = detail::NonZeroRows(M, K, A, scratch->rows.data());
    if (kept < K) {
      scratch->compact.resize(static_cast<size_t>(kept) * M);
      for (int i = 0; i < kept; ++i) {
        std::memcpy(scratch->compact.data() + static_cast<size_t>(i) * M,
                    A + static_cast<size_t>(scratch->rows[i]) * M, M * sizeof(float));
      }
      A = scratch->compact.data();
      rows = scratch->rows.data();
      K = kept;
    }
  }
  if (K == 0) {
    // An empty sum (a batch whose items all have no gradient, say): there
    // is nothing to pack, and C keeps its values or takes the bias.
    if (!accumulate) {
      for (int m = 0; m < M; ++m) {
        float* row = C + static_cast<size_t>(m) * N;
        for (int n = 0; n < N; ++n) row[n] = bias != nullptr ? bias[n] : 0.0f;
      }
    }
    return;
  }
  const size_t pack_size = static_cast<size_t>((N + kPanel - 1) / kPanel) * K * kPanel;
  if (scratch->pack.size() < pack_size) scratch->pack.resize(pack_size);
  detail::PackPanels(trans_b, N, K, B, rows, scratch->pack.data());
  detail::PanelGemm(trans_a, M, N, K, A, scratch->pack.data(), bias, accumulate, C);
}

}  // namespace kernels
}  // namespace caffe
