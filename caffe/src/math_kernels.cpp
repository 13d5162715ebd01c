#include "math_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cpu_dispatch.hpp"

namespace caffe {
namespace kernels {
namespace {

using internal::Load8;
using internal::Shuffle;
using internal::Store8;
using internal::vf8;
using internal::vi8;

// ---------------------------------------------------------------------------
// Panel kernel, for products with many rows: op(B) is copied into panels
// of kPanel columns, each stored k-major (kPanel values per k, zero-padded
// past N), so that the inner loop broadcasts one value of A and multiplies
// two full vectors of the panel.
constexpr int kPanel = 16;
constexpr int kRows = 6;  // rows of C per block: 12 accumulators
// A last panel of at most 8 columns is stored 8 wide and computed with one
// vector per row, 8 rows at a time, rather than padded to 16.
constexpr int kNarrowPanel = 8;
constexpr int kNarrowRows = 8;

CAFFE_INLINE int PanelStride(int N, int n0) {
  return N - n0 <= kNarrowPanel ? kNarrowPanel : kPanel;
}

// Transposes the 8 x 8 block at src (rows `stride` apart) into dst (rows
// `dst_stride` apart).
CAFFE_INLINE void Transpose8x8(const float* src, size_t stride, float* dst, size_t dst_stride) {
  vf8 r[8];
  for (int i = 0; i < 8; ++i) r[i] = Load8(src + i * stride);
  vf8 t[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = Shuffle<0, 8, 1, 9, 4, 12, 5, 13>(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = Shuffle<2, 10, 3, 11, 6, 14, 7, 15>(r[2 * i], r[2 * i + 1]);
  }
  vf8 u[8];
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      const vf8 a = t[4 * i + j], b = t[4 * i + j + 2];
      u[4 * i + 2 * j] = Shuffle<0, 1, 8, 9, 4, 5, 12, 13>(a, b);
      u[4 * i + 2 * j + 1] = Shuffle<2, 3, 10, 11, 6, 7, 14, 15>(a, b);
    }
  }
  for (int i = 0; i < 4; ++i) {
    Store8(dst + i * dst_stride, Shuffle<0, 1, 2, 3, 8, 9, 10, 11>(u[i], u[i + 4]));
    Store8(dst + (i + 4) * dst_stride, Shuffle<4, 5, 6, 7, 12, 13, 14, 15>(u[i], u[i + 4]));
  }
}

}  // namespace

namespace detail {

// rows, when not null, names the rows of B (not transposed) to take.
CAFFE_KERNEL
void PackPanels(bool trans_b, int N, int K, const float* B, const int* rows, float* pack) {
  const int panels = (N + kPanel - 1) / kPanel;
  for (int p = 0; p < panels; ++p) {
    float* panel = pack + static_cast<size_t>(p) * K * kPanel;
    const int n0 = p * kPanel;
    const int width = std::min(kPanel, N - n0);
    const int stride = PanelStride(N, n0);
    if (!trans_b) {
      for (int k = 0; k < K; ++k) {
        float* out = panel + k * stride;
        const size_t row = rows != nullptr ? rows[k] : k;
        std::memcpy(out, B + row * N + n0, width * sizeof(float));
        std::fill(out + width, out + stride, 0.0f);
      }
      continue;
    }
    // Rows n0.. of B become columns of the panel, eight by eight.
    int j = 0;
    for (; j + 8 <= width; j += 8) {
      const float* block = B + static_cast<size_t>(n0 + j) * K;
      int k = 0;
      for (; k + 8 <= K; k += 8) Transpose8x8(block + k, K, panel + k * stride + j, stride);
      for (; k < K; ++k) {
        for (int i = 0; i < 8; ++i)
          panel[k * stride + j + i] = block[static_cast<size_t>(i) * K + k];
      }
    }
    for (; j < width; ++j) {
      const float* row = B + static_cast<size_t>(n0 + j) * K;
      for (int k = 0; k < K; ++k) panel[k * stride + j] = row[k];
    }
    for (; j < stride; ++j) {
      for (int k = 0; k < K; ++k) panel[k * stride + j] = 0.0f;
    }
  }
}

}  // namespace detail

namespace {

// C[r][0..width) for the MR rows starting at A's row m0, from a panel of
// NV vectors per k.
template <int MR, int NV>
CAFFE_INLINE void PanelBlock(bool trans_a, int M, int K, const float* A, int m0, const float* panel,
                             int width, const float* bias, bool accumulate, float* C, int ldc) {
  constexpr int kStride = 8 * NV;
  vf8 acc[MR][NV];
  for (int r = 0; r < MR; ++r) {
    for (int v = 0; v < NV; ++v) acc[r][v] = vf8{};
  }
  const size_t row_step = trans_a ? 1 : static_cast<size_t>(K);
  const size_t k_step = trans_a ? static_cast<size_t>(M) : 1;
  const float* a = trans_a ? A + m0 : A + static_cast<size_t>(m0) * K;
  for (int k = 0; k < K; ++k) {
    vf8 b[NV];
    for (int v = 0; v < NV; ++v) b[v] = Load8(panel + k * kStride + 8 * v);
    const float* ak = a + k * k_step;
    for (int r = 0; r < MR; ++r) {
      const float value = ak[r * row_step];
      for (int v = 0; v < NV; ++v) acc[r][v] += value * b[v];
    }
  }
  for (int r = 0; r < MR; ++r) {
    float* c = C + static_cast<size_t>(m0 + r) * ldc;
    if (width == kStride) {
      for (int v = 0; v < NV; ++v) {
        vf8 sum = acc[r][v];
        if (accumulate) {
          sum += Load8(c + 8 * v);
        } else if (bias != nullptr) {
          sum += Load8(bias + 8 * v);
        }
        Store8(c + 8 * v, sum);
      }
    } else {
      float out[kStride];
      for (int v = 0; v < NV; ++v) Store8(out + 8 * v, acc[r][v]);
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

// All rows of C for one panel: blocks of ROWS rows, then the rest.
template <int ROWS, int NV>
CAFFE_INLINE void PanelRows(bool trans_a, int M, int K, const float* A, const float* panel,
                            int width, const float* bias, bool accumulate, float* c, int ldc) {
  int m0 = 0;
  for (; m0 + ROWS <= M; m0 += ROWS) {
    PanelBlock<ROWS, NV>(trans_a, M, K, A, m0, panel, width, bias, accumulate, c, ldc);
  }
  switch (M - m0) {
#define CAFFE_PANEL_TAIL(R)                                                            \
  case R:                                                                              \
    if constexpr (R < ROWS) {                                                          \
      PanelBlock<R, NV>(trans_a, M, K, A, m0, panel, width, bias, accumulate, c, ldc); \
    }                                                                                  \
    break;
    CAFFE_PANEL_TAIL(7)
    CAFFE_PANEL_TAIL(6)
    CAFFE_PANEL_TAIL(5)
    CAFFE_PANEL_TAIL(4)
    CAFFE_PANEL_TAIL(3)
    CAFFE_PANEL_TAIL(2)
    CAFFE_PANEL_TAIL(1)
#undef CAFFE_PANEL_TAIL
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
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

// A tile of one row of C and `count` (< 8) columns.
CAFFE_INLINE void DotRowTail(int count, int N, int K, const float* A, const float* B, int m, int n0,
                             const float* bias, bool accumulate, float* C) {
  switch (count) {
    case 7:
      return DotTile<1, 7>(N, K, A, B, m, n0, bias, accumulate, C);
    case 6:
      return DotTile<1, 6>(N, K, A, B, m, n0, bias, accumulate, C);
    case 5:
      return DotTile<1, 5>(N, K, A, B, m, n0, bias, accumulate, C);
    case 4:
      return DotTile<1, 4>(N, K, A, B, m, n0, bias, accumulate, C);
    case 3:
      return DotTile<1, 3>(N, K, A, B, m, n0, bias, accumulate, C);
    case 2:
      return DotTile<1, 2>(N, K, A, B, m, n0, bias, accumulate, C);
    case 1:
      return DotTile<1, 1>(N, K, A, B, m, n0, bias, accumulate, C);
    default:
      return;
  }
}

// A tile of `count` (< 8) rows of C and one column.
CAFFE_INLINE void DotColumnTail(int count, int N, int K, const float* A, const float* B, int m0,
                                int n, const float* bias, bool accumulate, float* C) {
  switch (count) {
    case 7:
      return DotTile<7, 1>(N, K, A, B, m0, n, bias, accumulate, C);
    case 6:
      return DotTile<6, 1>(N, K, A, B, m0, n, bias, accumulate, C);
    case 5:
      return DotTile<5, 1>(N, K, A, B, m0, n, bias, accumulate, C);
    case 4:
      return DotTile<4, 1>(N, K, A, B, m0, n, bias, accumulate, C);
    case 3:
      return DotTile<3, 1>(N, K, A, B, m0, n, bias, accumulate, C);
    case 2:
      return DotTile<2, 1>(N, K, A, B, m0, n, bias, accumulate, C);
    case 1:
      return DotTile<1, 1>(N, K, A, B, m0, n, bias, accumulate, C);
    default:
      return;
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
    if (PanelStride(N, n0) == kPanel) {
      PanelRows<kRows, 2>(trans_a, M, K, A, panel, width, panel_bias, accumulate, C + n0, N);
    } else {
      PanelRows<kNarrowRows, 1>(trans_a, M, K, A, panel, width, panel_bias, accumulate, C + n0, N);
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
      DotRowTail(N - n, N, K, A, B, m, n, bias, accumulate, C);
    }
    return;
  }
  for (int n = 0; n < N; ++n) {
    int m = 0;
    for (; m + 8 <= M; m += 8) DotTile<8, 1>(N, K, A, B, m, n, bias, accumulate, C);
    DotColumnTail(M - m, N, K, A, B, m, n, bias, accumulate, C);
  }
}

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

namespace {

// The Adam step of math_kernels.hpp for eight (vector) or one value.
template <typename T>
CAFFE_INLINE T AdamStep(T g, T* m, T* v, float beta1, float beta2, float eps, float step,
                        T (*root)(T)) {
  const T mi = (1.0f - beta1) * g + beta1 * *m;
  const T vi = (1.0f - beta2) * (g * g) + beta2 * *v;
  *m = mi;
  *v = vi;
  return step * (mi / (root(vi) + eps));
}

CAFFE_INLINE float RootOne(float x) {
  return std::sqrt(x);
}

CAFFE_INLINE vf8 RootEight(vf8 x) {
  vf8 r;
  for (int j = 0; j < 8; ++j) r[j] = std::sqrt(x[j]);
  return r;
}

}  // namespace

CAFFE_KERNEL
void AdamUpdate(int n, const float* g, float beta1, float beta2, float eps, float step, float* m,
                float* v, float* update) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    vf8 mi = Load8(m + i);
    vf8 vi = Load8(v + i);
    const vf8 u = AdamStep<vf8>(Load8(g + i), &mi, &vi, beta1, beta2, eps, step, RootEight);
    Store8(m + i, mi);
    Store8(v + i, vi);
    Store8(update + i, u);
  }
  for (; i < n; ++i) {
    update[i] = AdamStep<float>(g[i], m + i, v + i, beta1, beta2, eps, step, RootOne);
  }
}

}  // namespace kernels
}  // namespace caffe
