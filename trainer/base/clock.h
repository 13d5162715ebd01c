// Time as the trainer counts it: milliseconds of the real-time clock.
#ifndef KELMO_TRAINER_BASE_CLOCK_H_
#define KELMO_TRAINER_BASE_CLOCK_H_

#include <cstdint>

namespace kelmo {

constexpr uint64_t kDayMs = 86400000;

// Milliseconds since the Unix epoch, from the real-time clock.
uint64_t realtime_ms();

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_CLOCK_H_
