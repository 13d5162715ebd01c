// The end of a training cycle: candidate ranking, model promotion, the
// statistics row, the status record and the success marker.
#ifndef KELMO_TRAINER_PROMOTION_H_
#define KELMO_TRAINER_PROMOTION_H_

#include "cycle_stages.h"

namespace kelmo {

// Returns the run's exit status: 1 when the cycle was recorded, 0 or -1
// when it ended without a record.
int finish_training_cycle(CycleContext& cycle, const CycleStages& stages);

}  // namespace kelmo

#endif  // KELMO_TRAINER_PROMOTION_H_
