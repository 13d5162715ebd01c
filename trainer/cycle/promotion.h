// The end of a training cycle: the best candidate's promotion, the
// statistics row, the status record and the success marker.
#ifndef KELMO_TRAINER_CYCLE_PROMOTION_H_
#define KELMO_TRAINER_CYCLE_PROMOTION_H_

#include <cstdint>
#include <optional>
#include <string>

#include "cycle/cycle_stages.h"
#include "cycle/ranking.h"
#include "cycle/statistics_row.h"

namespace kelmo {

// Returns the run's exit status: 1 when the cycle was recorded, 0 or -1
// when it ended without a record.
[[nodiscard]] int finish_training_cycle(CycleContext& cycle, const CycleStages& stages);

// Ends a run whose cycle cannot be recorded for `reason` (printed), with
// 0. A run that trained candidates leaves them for the next, which resumes
// the cycle. A resumed cycle keeps its window edges and its candidates, so
// a run that trained none meets the same reason on every later day: its
// cycle is closed instead (the status says no cycle is under way, the
// candidates go), and the next run starts a new cycle on newer events.
[[nodiscard]] int end_unrecorded_cycle(CycleContext& cycle, const std::string& reason);

}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_PROMOTION_H_
