#include "math_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

// GCC builds the marked functions twice, for x86-64-v3 (AVX2, FMA) and for
// the baseline, and picks one when the program is loaded. Elsewhere (arm64)
// the baseline already has the vector unit the code is written for.
#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__) && __GNUC__ >= 12
#define CAFFE_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define CAFFE_KERNEL
#endif
#define CAFFE_INLINE inline __attribute__((always_inline))

// Vector values only pass between always-inlined helpers, never across a
// call, so the baseline ABI for 32-byte vectors does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace caffe {
namespace kernels {
namespace {

typedef float vf8 __attribute__((vector_size(32)));

CAFFE_INLINE vf8 Load8(const float* p) {
  vf8 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

CAFFE_INLINE void Store8(float* p, vf8 v) {
  std::memcpy(p, &v, sizeof(v));
}

CAFFE_INLINE float Sum8(vf8 v) {
  return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
}

// Panel kernel: op(B) is copied into panels of kPanel columns, each stored
// k-major (kPanel values per k, zero-padded past N), so that the inner loop
// broadcasts one value of A and multiplies two full vectors of the panel.
constexpr int kPanel = 16;
constexpr int kRows = 6;  // rows of C per block: 12 accumulators

void PackPanels(bool trans_b, int N, int K, const float* B, float* pack) {
  const int panels = (N + kPanel - 1) / kPanel;
  for (int p = 0; p < panels; ++p) {
    float* panel = pack + static_cast<size_t>(p) * K * kPanel;
    const int n0 = p * kPanel;
    const int width = std::min(kPanel, N - n0);
    if (!trans_b) {
      for (int k = 0; k < K; ++k) {
        float* out = panel + k * kPanel;
        std::memcpy(out, B + static_cast<size_t>(k) * N + n0, width * sizeof(float));
        std::fill(out + width, out + kPanel, 0.0f);
      }
    } else {
      for (int j = 0; j < width; ++j) {
        const float* row = B + static_cast<size_t>(n0 + j) * K;
        for (int k = 0; k < K; ++k) panel[k * kPanel + j] = row[k];
      }
      for (int j = width; j < kPanel; ++j) {
        for (int k = 0; k < K; ++k) panel[k * kPanel + j] = 0.0f;
      }
    }
  }
}

// C[r][0..width) for the kRows-or-fewer rows starting at A's row m0.
template <int MR>
CAFFE_INLINE void PanelBlock(bool trans_a, int M, int K, const float* A, int m0, const float* panel,
                             int width, const float* bias, bool accumulate, float* C, int ldc) {
  vf8 acc[MR][2];
  for (int r = 0; r < MR; ++r) acc[r][0] = acc[r][1] = vf8{};
  const size_t row_step = trans_a ? 1 : static_cast<size_t>(K);
  const size_t k_step = trans_a ? static_cast<size_t>(M) : 1;
  const float* a = trans_a ? A + m0 : A + static_cast<size_t>(m0) * K;
  for (int k = 0; k < K; ++k) {
    const vf8 b0 = Load8(panel + k * kPanel);
    const vf8 b1 = Load8(panel + k * kPanel + 8);
    const float* ak = a + k * k_step;
    for (int r = 0; r < MR; ++r) {
      const float value = ak[r * row_step];
      acc[r][0] += value * b0;
      acc[r][1] += value * b1;
    }
  }
  for (int r = 0; r < MR; ++r) {
    float* c = C + static_cast<size_t>(m0 + r) * ldc;
    if (width == kPanel) {
      vf8 lo = acc[r][0];
      vf8 hi = acc[r][1];
      if (accumulate) {
        lo += Load8(c);
        hi += Load8(c + 8);
      } else if (bias != nullptr) {
        lo += Load8(bias);
        hi += Load8(bias + 8);
      }
      Store8(c, lo);
      Store8(c + 8, hi);
    } else {
      float out[kPanel];
      Store8(out, acc[r][0]);
      Store8(out + 8, acc[r][1]);
      for (int j = 0; j < width; ++j) {
        if (accumulate) {
          c[j] += out[j];
        } else {
          c[j] = bias != nullptr ? out[j] + bias[j] : out[j];
        }
      }
    }
  }
}

// Dot kernel for C = A * B^T when M or N is small: each output is a dot
// product of two contiguous rows, MR x NR of them at a time.
template <int MR, int NR>
CAFFE_INLINE void DotBlock(int K, const float* A, const float* B, float out[MR][NR]) {
  vf8 acc[MR][NR];
  for (int r = 0; r < MR; ++r) {
    for (int c = 0; c < NR; ++c) acc[r][c] = vf8{};
  }
  int k = 0;
  for (; k + 8 <= K; k += 8) {
    vf8 b[NR];
    for (int c = 0; c < NR; ++c) b[c] = Load8(B + static_cast<size_t>(c) * K + k);
    for (int r = 0; r < MR; ++r) {
      const vf8 a = Load8(A + static_cast<size_t>(r) * K + k);
      for (int c = 0; c < NR; ++c) acc[r][c] += a * b[c];
    }
  }
  for (int r = 0; r < MR; ++r) {
    for (int c = 0; c < NR; ++c) {
      float sum = Sum8(acc[r][c]);
      for (int t = k; t < K; ++t)
        sum += A[static_cast<size_t>(r) * K + t] * B[static_cast<size_t>(c) * K + t];
      out[r][c] = sum;
    }
  }
}

template <int MR, int NR>
CAFFE_INLINE void DotTile(int N, int K, const float* A, const float* B, int m0, int n0,
                          const float* bias, bool accumulate, float* C) {
  float out[MR][NR];
  DotBlock<MR, NR>(K, A + static_cast<size_t>(m0) * K, B + static_cast<size_t>(n0) * K, out);
  for (int r = 0; r < MR; ++r) {
    float* c = C + static_cast<size_t>(m0 + r) * N + n0;
    for (int j = 0; j < NR; ++j) {
      if (accumulate) {
        c[j] += out[r][j];
      } else {
        c[j] = bias != nullptr ? out[r][j] + bias[n0 + j] : out[r][j];
      }
    }
  }
}

}  // namespace

namespace detail {

CAFFE_KERNEL
void PanelGemm(bool trans_a, int M, int N, int K, const float* A, const float* pack,
               const float* bias, bool accumulate, float* C) {
  const int panels = (N + kPanel - 1) / kPanel;
  for (int p = 0; p < panels; ++p) {
    const float* panel = pack + static_cast<size_t>(p) * K * kPanel;
    const int n0 = p * kPanel;
    const int width = std::min(kPanel, N - n0);
    const float* panel_bias = bias != nullptr ? bias + n0 : nullptr;
    float* c = C + n0;
    int m0 = 0;
    for (; m0 + kRows <= M; m0 += kRows) {
      PanelBlock<kRows>(trans_a, M, K, A, m0, panel, width, panel_bias, accumulate, c, N);
    }
    switch (M - m0) {
      case 5:
        PanelBlock<5>(trans_a, M, K, A, m0, panel, width, panel_bias, accumulate, c, N);
        break;
      case 4:
        PanelBlock<4>(trans_a, M, K, A, m0, panel, width, panel_bias, accumulate, c, N);
        break;
      case 3:
        PanelBlock<3>(trans_a, M, K, A, m0, panel, width, panel_bias, accumulate, c, N);
        break;
      case 2:
        PanelBlock<2>(trans_a, M, K, A, m0, panel, width, panel_bias, accumulate, c, N);
        break;
      case 1:
        PanelBlock<1>(trans_a, M, K, A, m0, panel, width, panel_bias, accumulate, c, N);
        break;
      default:
        break;
    }
  }
}

CAFFE_KERNEL
void DotGemm(int M, int N, int K, const float* A, const float* B, const float* bias,
             bool accumulate, float* C) {
  if (N >= 8) {
    for (int m = 0; m < M; ++m) {
      int n = 0;
      for (; n + 8 <= N; n += 8) DotTile<1, 8>(N, K, A, B, m, n, bias, accumulate, C);
      for (; n < N; ++n) DotTile<1, 1>(N, K, A, B, m, n, bias, accumulate, C);
    }
    return;
  }
  for (int n = 0; n < N; ++n) {
    int m = 0;
    for (; m + 8 <= M; m += 8) DotTile<8, 1>(N, K, A, B, m, n, bias, accumulate, C);
    for (; m < M; ++m) DotTile<1, 1>(N, K, A, B, m, n, bias, accumulate, C);
  }
}

}  // namespace detail

void Gemm(bool trans_a, bool trans_b, int M, int N, int K, const float* A, const float* B,
          const float* bias, bool accumulate, float* C, std::vector<float>* pack) {
  if (M <= 0 || N <= 0) return;
  if (!trans_a && trans_b && (M < 4 || N < 8)) {
    detail::DotGemm(M, N, K, A, B, bias, accumulate, C);
    return;
  }
  const size_t pack_size = static_cast<size_t>((N + kPanel - 1) / kPanel) * K * kPanel;
  if (pack->size() < pack_size) pack->resize(pack_size);
  PackPanels(trans_b, N, K, B, pack->data());
  detail::PanelGemm(trans_a, M, N, K, A, pack->data(), bias, accumulate, C);
}

CAFFE_KERNEL
void AddColumnSums(int M, int N, const float* A, float* y) {
  for (int m = 0; m < M; ++m) {
    const float* row = A + static_cast<size_t>(m) * N;
    for (int n = 0; n < N; ++n) y[n] += row[n];
  }
}

CAFFE_KERNEL
void ReluForward(int n, const float* in, float slope, float* out) {
  // In place (out == in) is fine element by element; ivdep says so, as
  // an overlap test would otherwise pick the scalar loop.
  if (slope == 0.0f) {
#pragma GCC ivdep
    for (int i = 0; i < n; ++i) out[i] = std::max(in[i], 0.0f);
  } else {
#pragma GCC ivdep
    for (int i = 0; i < n; ++i) out[i] = std::max(in[i], 0.0f) + slope * std::min(in[i], 0.0f);
  }
}

CAFFE_KERNEL
void ReluBackward(int n, const float* top_diff, const float* input, float slope,
                  float* bottom_diff) {
#pragma GCC ivdep
  for (int i = 0; i < n; ++i) {
    bottom_diff[i] = top_diff[i] * (input[i] > 0.0f ? 1.0f : slope);
  }
}

CAFFE_KERNEL
void AdamUpdate(int n, const float* g, float beta1, float beta2, float eps, float step, float* m,
                float* v, float* update) {
  const float keep1 = 1.0f - beta1;
  const float keep2 = 1.0f - beta2;
  // update is the gradient's own storage: read before written, per element.
#pragma GCC ivdep
  for (int i = 0; i < n; ++i) {
    const float gi = g[i];
    const float mi = keep1 * gi + beta1 * m[i];
    const float vi = keep2 * (gi * gi) + beta2 * v[i];
    m[i] = mi;
    v[i] = vi;
    update[i] = step * (mi / (std::sqrt(vi) + eps));
  }
}

}  // namespace kernels
}  // namespace caffe
