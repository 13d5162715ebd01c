// The training cycle driver: decides whether a cycle is due, prepares its
// data and trains one candidate per window and negatives-per-positive
// target, then hands over to the end of the cycle.
#ifndef KELMO_TRAINER_CYCLE_CYCLE_DRIVER_H_
#define KELMO_TRAINER_CYCLE_CYCLE_DRIVER_H_

#include <cstdint>
#include <functional>
#include <string>

#include "cycle/cycle_stages.h"

namespace kelmo {

// The device around the driver: its fixed files, the clock, the random
// chunk start and the unpacking of a chunk archive.
struct CycleEnvironment {
  std::string settings_file;
  std::string success_marker;
  std::string sensor_hub_weights;
  std::function<uint64_t()> now_ms;
  // The first chunk to probe, 0 to 9.
  std::function<int()> random_chunk_start;
  // Unpacks chunk `index`; the driver checks the result on disk.
  std::function<void(int)> unpack_chunk;
};

// Runs at most one training cycle and returns the process exit status
// (0, 1 or -1). Missing settings and file-system failures propagate as
// exceptions.
int run_training_cycle(const CycleEnvironment& environment, const CycleStages& stages);

}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_CYCLE_DRIVER_H_
