// Run-time choice of instruction set for the hot loops.
//
// CAFFE_KERNEL makes GCC build a function twice on x86-64, for x86-64-v3
// (AVX2, FMA) and for the baseline, and pick one when the program is
// loaded. Elsewhere (arm64) the baseline already has the vector unit the
// code is written for. CAFFE_INLINE helpers are compiled into each copy.
#ifndef CAFFE_SRC_CPU_DISPATCH_HPP_
#define CAFFE_SRC_CPU_DISPATCH_HPP_

#include <cstring>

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

}  // namespace internal
}  // namespace caffe

#endif  // CAFFE_SRC_CPU_DISPATCH_HPP_
