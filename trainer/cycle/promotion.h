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

}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_PROMOTION_H_
