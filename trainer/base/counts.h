// Stage results are counts, with -1 for "no event row at all".
#ifndef KELMO_TRAINER_BASE_COUNTS_H_
#define KELMO_TRAINER_BASE_COUNTS_H_

#include <cstdint>

namespace kelmo {

// Whether `count` is below `minimum`. Both compare as unsigned, so -1 (no
// event row) is never "too few": a range without rows is told apart by
// its own -1 check.
inline bool below_minimum(int32_t count, int32_t minimum) {
  return static_cast<uint32_t>(count) < static_cast<uint32_t>(minimum);
}

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_COUNTS_H_
