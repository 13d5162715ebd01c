// The Adam update kernel of math_kernels.hpp.
#include "math_kernels.hpp"

#include <cmath>

#include "cpu_dispatch.hpp"

namespace caffe {
namespace kernels {

using internal::Load8;
using internal::Store8;
using internal::vf8;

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
