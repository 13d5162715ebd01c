/*
 * Tests the dense kernels against direct references. Gemm is compared with a double-precision
 * triple loop over many shapes, both transpose flags and four modes, and is also run with a zero
 * weight-gradient input. Further tests cover one Adam step written in place over the gradient
 * buffer, and ReLU forward and backward in place with and without a slope. Every generator uses a
 * fixed seed, so failures repeat.
 */
#include "math_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace caffe {
namespace kernels {
namespace {

// Uniform values in [-1, 1) keep the sums small enough for the absolute tolerances below.
std::vector<float> RandomValues(size_t n, std::mt19937* generator) {
  std::uniform_real_distribution<float> uniform(-1, 1);
  std::vector<float> values(n);
  for (float& value : values) value = uniform(*generator);
  return values;
}

// Shapes of the network (64-item batches of 120 inputs, 84 hidden units,
// one output, single-item deploy) and odd ones that exercise every tail.
TEST(CaffeGemmTest, MatchesADoublePrecisionProduct) {
  // Each triple is M, N, K. The last has K=0, where the product is empty and only the bias or the
  // old C remains.
  const int shapes[][3] = {{64, 84, 120}, {1, 84, 120}, {64, 1, 84}, {84, 120, 64},
                           {1, 84, 64},   {64, 84, 1},  {7, 33, 17}, {5, 16, 9},
                           {13, 5, 31},   {3, 7, 8},    {1, 1, 1},   {6, 17, 0}};
  std::mt19937 generator(7);
  // Reusing one scratch across every shape also covers buffers left sized by earlier, larger
  // calls.
  GemmScratch scratch;
  for (const auto& shape : shapes) {
    const int M = shape[0], N = shape[1], K = shape[2];
    for (const bool trans_a : {false, true}) {
      for (const bool trans_b : {false, true}) {
        for (const int mode : {0, 1, 2, 3}) {  // plain, bias, accumulating, sparse A
          std::vector<float> A = RandomValues(M * K, &generator);
          if (mode == 3) {
            // Whole stored rows of zeros (items the loss no longer moves),
            // which a weight gradient skips, and zeros between (a ReLU's).
            const size_t row_length = trans_a ? M : K;
            for (size_t i = 0; i < A.size(); ++i) {
              // Keeps only stored rows whose index is 1 mod 3, and zeros every element whose flat
              // index is a multiple of 4. With a row length of 8, rows 0 and 2 are all zero and
              // row 1 (indices 8 to 15) keeps 6 nonzeros.
              if ((i / row_length) % 3 != 1 || i % 4 == 0) A[i] = 0.0f;
            }
          }
          const std::vector<float> B = RandomValues(K * N, &generator);
          const std::vector<float> bias = RandomValues(N, &generator);
          std::vector<float> C = RandomValues(M * N, &generator);
          std::vector<double> expected(M * N);
          for (int m = 0; m < M; ++m) {
            for (int n = 0; n < N; ++n) {
              double sum = 0;
              for (int k = 0; k < K; ++k) {
                // The indexing follows the header's layouts: A is stored K x M when trans_a, and B
                // is stored N x K when trans_b.
                sum += double(trans_a ? A[k * M + m] : A[m * K + k]) *
                       double(trans_b ? B[n * K + k] : B[k * N + n]);
              }
              // Mode 1 adds the bias, while modes 2 and 3 accumulate onto the old C, so the sparse
              // case is tested with accumulation.
              expected[m * N + n] = sum + (mode == 1 ? bias[n] : mode >= 2 ? C[m * N + n] : 0);
            }
          }
          Gemm(trans_a, trans_b, M, N, K, A.data(), B.data(), mode == 1 ? bias.data() : nullptr,
               mode >= 2, C.data(), &scratch);
          for (int i = 0; i < M * N; ++i) {
            // The tolerance grows with K, for example 1.21e-3 for K=120, because float error grows
            // with the number of summed products.
            ASSERT_NEAR(C[i], expected[i], 1e-5 * (K + 1))
                << M << "x" << N << "x" << K << " trans " << trans_a << trans_b << " mode " << mode
                << " at " << i;
          }
        }
      }
    }
  }
}

// A weight gradient of a batch whose items all have no gradient leaves
// the accumulated gradient as it was, from a scratch that has not yet
// packed anything.
TEST(CaffeGemmTest, WeightGradientOfAnAllZeroBatchAddsNothing) {
  const int M = 5, N = 16, K = 64;
  const std::vector<float> A(static_cast<size_t>(K) * M, 0.0f);
  std::mt19937 generator(3);
  const std::vector<float> B = RandomValues(K * N, &generator);
  const std::vector<float> before = RandomValues(M * N, &generator);
  std::vector<float> C = before;
  GemmScratch scratch;
  // trans_a with accumulation is the arrangement the inner product layer uses for weight
  // gradients; with A all zero, C must come back bit for bit.
  Gemm(true, false, M, N, K, A.data(), B.data(), nullptr, true, C.data(), &scratch);
  EXPECT_EQ(C, before);

  const std::vector<float> bias = RandomValues(N, &generator);
  GemmScratch fresh;
  // A fresh scratch with a bias and no accumulation must give exactly the bias on every row.
  Gemm(true, false, M, N, K, A.data(), B.data(), bias.data(), false, C.data(), &fresh);
  for (int m = 0; m < M; ++m) {
    for (int n = 0; n < N; ++n) ASSERT_EQ(C[m * N + n], bias[n]);
  }
}

TEST(CaffeAdamUpdateTest, FollowsTheFormulaInPlace) {
  std::mt19937 generator(3);
  const int n = 1001;
  std::vector<float> g = RandomValues(n, &generator);
  std::vector<float> m = RandomValues(n, &generator);
  std::vector<float> v = RandomValues(n, &generator);
  for (float& value : v) value = std::fabs(value);
  const std::vector<float> g0 = g, m0 = m, v0 = v;
  // The output aliases g, so the kernel must read each gradient before writing its update.
  AdamUpdate(n, g.data(), 0.9f, 0.999f, 1e-8f, 0.01f, m.data(), v.data(), g.data());
  for (int i = 0; i < n; ++i) {
    const double mi = 0.1 * g0[i] + 0.9 * m0[i];
    const double vi = 0.001 * g0[i] * g0[i] + 0.999 * v0[i];
    ASSERT_NEAR(m[i], mi, 1e-6);
    ASSERT_NEAR(v[i], vi, 1e-6);
    // A mixed relative and absolute tolerance keeps near-zero updates from failing on rounding.
    ASSERT_NEAR(g[i], 0.01 * mi / (std::sqrt(vi) + 1e-8), 1e-5 * std::fabs(g[i]) + 1e-7);
  }
}

TEST(CaffeReluTest, ForwardAndBackwardInPlace) {
  // Includes -0.0 and 0 to pin down that zero inputs pass no gradient.
  std::vector<float> x = {-2, -0.0f, 0, 0.5f, 3, -1, 2, 4, -3};
  const std::vector<float> x0 = x;
  ReluForward(static_cast<int>(x.size()), x.data(), 0.0f, x.data());
  EXPECT_EQ(x, (std::vector<float>{0, 0, 0, 0.5f, 3, 0, 2, 4, 0}));
  std::vector<float> diff(x.size(), 2.0f);
  // Backward reads the in-place forward output as its input. This gives the same mask for slope 0,
  // because the output is above 0 exactly where the input was.
  ReluBackward(static_cast<int>(x.size()), diff.data(), x.data(), 0.0f, diff.data());
  EXPECT_EQ(diff, (std::vector<float>{0, 0, 0, 2, 2, 0, 2, 2, 0}));
  std::vector<float> leaky(x0.size());
  ReluForward(static_cast<int>(x0.size()), x0.data(), 0.1f, leaky.data());
  // With slope 0.1, -2 maps to -0.2 and positive values pass unchanged.
  EXPECT_FLOAT_EQ(leaky[0], -0.2f);
  EXPECT_FLOAT_EQ(leaky[4], 3.0f);
}

}  // namespace
}  // namespace kernels
}  // namespace caffe
