/*
 * Reads CLOCK_REALTIME, adds seconds and nanoseconds together as nanoseconds, and truncates to
 * whole milliseconds.
 */
#include "base/clock.h"

#include <ctime>

namespace kelmo {

uint64_t realtime_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t ns =
      static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
  return ns / 1000000ULL;
}

}  // namespace kelmo
