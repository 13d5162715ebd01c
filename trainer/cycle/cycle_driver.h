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
  // Unpacks chunk `index`; returns whether the chunk directory now stands
  // whole (a reason is printed when it does not).
  std::function<bool(int)> unpack_chunk;
};

// Runs at most one training cycle and returns the process exit status
// (0, 1 or -1). A failure no stage handles (a missing setting, a status
// record, list or directory that cannot be written or removed) is thrown
// as Error, naming the file and the reason.
//
// The rule every way a run ends keeps: the run records its cycle (1), or
// ends for a reason that goes away by itself (a wake event not yet seen,
// too few new events, validation not yet due, a full disk, a busy
// database, an I/O error), or for a reason a person must fix, which the
// run reports by name. A run never ends the same way on every later day
// for a reason that does not go away: a failure that lasts (a refused or
// missing export path, a corrupt statistics table) is reported and the
// cycle recorded all the same; one that may pass stops the run so that
// the next repeats the cycle. Failures are sorted by classify_errno and
// classify_sqlite (base/failure_kind.h) only. A candidate whose dataset
// holds one class is trained and the ranking keeps it out; a dataset
// without any record ends the training. A resumed cycle that cannot be
// recorded (a dataset without records among the reasons) and has nothing
// left to train is closed, so that the next run starts a new one on newer
// events.
[[nodiscard]] int run_training_cycle(const CycleEnvironment& environment,
                                     const CycleStages& stages);

}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_CYCLE_DRIVER_H_
