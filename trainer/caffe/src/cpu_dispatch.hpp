// Run-time choice of instruction set for the hot loops.
//
// CAFFE_KERNEL makes GCC build a function twice on x86-64, for x86-64-v3
// (AVX2, FMA) and for the baseline, and pick one when the program is
// loaded. Elsewhere (arm64) the baseline already has the vector unit the
// code is written for. CAFFE_INLINE helpers are compiled into each copy.
#ifndef CAFFE_SRC_CPU_DISPATCH_HPP_
#define CAFFE_SRC_CPU_DISPATCH_HPP_

#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__) && __GNUC__ >= 12
#define CAFFE_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define CAFFE_KERNEL
#endif
#define CAFFE_INLINE inline __attribute__((always_inline))

// Vector values only pass between always-inlined helpers, never across a
// call, so the baseline ABI for 32-byte vectors does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define CAFFE_HAS_SHUFFLEVECTOR 1
#endif
#endif

namespace caffe {
namespace internal {

typedef float vf8 __attribute__((vector_size(32)));
typedef int vi8 __attribute__((vector_size(32)));
typedef unsigned char vu16 __attribute__((vector_size(16)));

// Unaligned loads and stores.
CAFFE_INLINE vf8 Load8(const float* p) {
  vf8 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

CAFFE_INLINE void Store8(float* p, vf8 v) {
  std::memcpy(p, &v, sizeof(v));
}

CAFFE_INLINE vu16 Load16(const unsigned char* p) {
  vu16 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Lane i of the result is lane I_i of the concatenation a:b (indices
// 0..2n-1 for n lanes). GCC from 12 and clang both have
// __builtin_shufflevector; older GCC spells it __builtin_shuffle with a
// mask vector of integers as wide as the lanes.
template <int... I, typename V>
CAFFE_INLINE V Shuffle(V a, V b) {
  static_assert(sizeof...(I) * sizeof(a[0]) == sizeof(V), "one index per lane");
#ifdef CAFFE_HAS_SHUFFLEVECTOR
  return __builtin_shufflevector(a, b, I...);
#else
  using Lane = std::remove_reference_t<decltype(a[0])>;
  using Index = std::conditional_t<sizeof(Lane) == 4, int, signed char>;
  static_assert(sizeof(Index) == sizeof(Lane), "lanes of 1 or 4 bytes");
  typedef Index Mask __attribute__((vector_size(sizeof(V))));
  return __builtin_shuffle(a, b, Mask{I...});
#endif
}

}  // namespace internal
}  // namespace caffe

#endif  // CAFFE_SRC_CPU_DISPATCH_HPP_
