// Forced into every C++ file of the clang fuzz build. The layer's kernels
// use GCC's __builtin_shuffle, which clang lacks; this gives the same
// element selection (indices taken modulo twice the lane count) as an
// ordinary function, so the kernels build unchanged under clang.
#ifndef KELMO_TOOLS_FUZZ_SUPPORT_CLANG_VECTOR_SHUFFLE_H_
#define KELMO_TOOLS_FUZZ_SUPPORT_CLANG_VECTOR_SHUFFLE_H_

#if defined(__clang__) && defined(__cplusplus)

namespace kelmo_fuzz_shuffle {

template <typename V, typename M>
inline V shuffle2(V a, V b, M mask) {
  constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(a[0]));
  V out;
  for (int i = 0; i < lanes; ++i) {
    const int index = static_cast<int>(static_cast<unsigned>(mask[i]) % (2u * lanes));
    out[i] = index < lanes ? a[index] : b[index - lanes];
  }
  return out;
}

}  // namespace kelmo_fuzz_shuffle

// Variadic, because a mask written as a braced list holds commas.
#define __builtin_shuffle(a, b, ...) ::kelmo_fuzz_shuffle::shuffle2((a), (b), __VA_ARGS__)

#endif  // __clang__ && __cplusplus

#endif  // KELMO_TOOLS_FUZZ_SUPPORT_CLANG_VECTOR_SHUFFLE_H_
