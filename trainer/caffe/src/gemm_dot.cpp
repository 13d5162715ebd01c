// The dot kernel of Gemm, for products with few rows or columns.

#include "gemm_kernels.hpp"

namespace caffe {
namespace kernels {

namespace {

// Dot kernel for C = A * B^T when M or N is small: each output is a dot
// product of two contiguous rows; MR x NR of them (at most eight) are
// computed together and summed across lanes in one go.

// Lane j of the result is the sum of the lanes of v[j].
CAFFE_INLINE vf8 SumEach(const vf8 v[8]) {
  vf8 pair[4];
  for (int i = 0; i < 4; ++i) {
    const vf8 a = v[2 * i], b = v[2 * i + 1];
    pair[i] = Shuffle<0, 8, 2, 10, 4, 12, 6, 14>(a, b) + Shuffle<1, 9, 3, 11, 5, 13, 7, 15>(a, b);
  }
  vf8 quad[2];
  for (int i = 0; i < 2; ++i) {
    const vf8 a = pair[2 * i], b = pair[2 * i + 1];
    quad[i] = Shuffle<0, 1, 8, 9, 4, 5, 12, 13>(a, b) + Shuffle<2, 3, 10, 11, 6, 7, 14, 15>(a, b);
  }
  return Shuffle<0, 1, 2, 3, 8, 9, 10, 11>(quad[0], quad[1]) +
         Shuffle<4, 5, 6, 7, 12, 13, 14, 15>(quad[0], quad[1]);
}

// out[r * NR + c] = row r of A . row c of B, for MR * NR <= 8.
template <int MR, int NR>
CAFFE_INLINE void DotBlock(int K, const float* A, const float* B, float out[8]) {
  static_assert(MR * NR <= 8, "eight sums at most");
  vf8 acc[8] = {};
  int k = 0;
  for (; k + 8 <= K; k += 8) {
    vf8 b[NR];
    for (int c = 0; c < NR; ++c) b[c] = Load8(B + static_cast<size_t>(c) * K + k);
    for (int r = 0; r < MR; ++r) {
      const vf8 a = Load8(A + static_cast<size_t>(r) * K + k);
      for (int c = 0; c < NR; ++c) acc[r * NR + c] += a * b[c];
    }
  }
  Store8(out, SumEach(acc));
  for (; k < K; ++k) {
    for (int r = 0; r < MR; ++r) {
      for (int c = 0; c < NR; ++c) {
        out[r * NR + c] += A[static_cast<size_t>(r) * K + k] * B[static_cast<size_t>(c) * K + k];
      }
    }
  }
}

template <int MR, int NR>
CAFFE_INLINE void DotTile(int N, int K, const float* A, const float* B, int m0, int n0,
                          const float* bias, bool accumulate, float* C) {
  float out[8];
  DotBlock<MR, NR>(K, A + static_cast<size_t>(m0) * K, B + static_cast<size_t>(n0) * K, out);
  for (int r = 0; r < MR; ++r) {
    float* c = C + static_cast<size_t>(m0 + r) * N + n0;
    for (int j = 0; j < NR; ++j) {
      const float sum = out[r * NR + j];
      if (accumulate) {
        c[j] += sum;
      } else {
        c[j] = bias != nullptr ? sum + bias[n0 + j] : sum;
      }
    }
  }
}

// A tail tile of `count` (< 8) columns of C's row m0 (kAcross), or of
// `count` rows of C's column n0.
template <bool kAcross>
CAFFE_INLINE void DotTail(int count, int N, int K, const float* A, const float* B, int m0, int n0,
                          const float* bias, bool accumulate, float* C) {
  switch (count) {
#define CAFFE_DOT_TAIL(R) \
  case R:                 \
    return DotTile < kAcross ? 1 : R, kAcross ? R : 1 > (N, K, A, B, m0, n0, bias, accumulate, C);
    CAFFE_DOT_TAIL(7)
    CAFFE_DOT_TAIL(6)
    CAFFE_DOT_TAIL(5)
    CAFFE_DOT_TAIL(4)
    CAFFE_DOT_TAIL(3)
    CAFFE_DOT_TAIL(2)
    CAFFE_DOT_TAIL(1)
#undef CAFFE_DOT_TAIL
    default:
      return;
  }
}

}  // namespace

namespace detail {

CAFFE_KERNEL
void DotGemm(int M, int N, int K, const float* A, const float* B, const float* bias,
             bool accumulate, float* C) {
  if (N >= 8) {
    for (int m = 0; m < M; ++m) {
      int n = 0;
      for (; n + 8 <= N; n += 8) DotTile<1, 8>(N, K, A, B, m, n, bias, accumulate, C);
      DotTail<true>(N - n, N, K, A, B, m, n, bias, accumulate, C);
    }
    return;
  }
  for (int n = 0; n < N; ++n) {
    int m = 0;
    for (; m + 8 <= M; m += 8) DotTile<8, 1>(N, K, A, B, m, n, bias, accumulate, C);
    DotTail<false>(M - m, N, K, A, B, m, n, bias, accumulate, C);
  }
}

}  // namespace detail

}  // namespace kernels
}  // namespace caffe
