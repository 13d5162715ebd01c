// The product's wiring of the training cycle: the device's files, clock
// and shell, and the stage functions.
#ifndef KELMO_TRAINER_CYCLE_PRODUCT_STAGES_H_
#define KELMO_TRAINER_CYCLE_PRODUCT_STAGES_H_

#include "cycle/cycle_driver.h"
#include "cycle/cycle_stages.h"

namespace kelmo {

CycleEnvironment product_environment();
CycleStages product_stages();

}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_PRODUCT_STAGES_H_
