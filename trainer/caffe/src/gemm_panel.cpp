// The panel kernel of Gemm, for products with many rows.
#include <algorithm>
#include <cstring>

#include "gemm_kernels.hpp"

namespace caffe {
namespace kernels {

namespace {

// Panel kernel, for products with many rows: op(B) is copied into panels
// of kPanel columns, each stored k-major (kPanel values per k, zero-padded
// past N), so that the inner loop broadcasts one value of A and multiplies
// two full vectors of the panel.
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

}  // namespace detail

}  // namespace kernels
}  // namespace caffe
