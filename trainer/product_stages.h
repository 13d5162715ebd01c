// The product's wiring of the training cycle: the device's files, clock
// and shell, and the stage functions.
#ifndef KELMO_TRAINER_PRODUCT_STAGES_H_
#define KELMO_TRAINER_PRODUCT_STAGES_H_

#include <stdexcept>
#include <string>

#include "cycle_driver.h"
#include "cycle_stages.h"

namespace kelmo {

// Raised by a stage that this build of the trainer does not provide, so
// that the run stops with a failure status instead of going on as if the
// stage had done its work.
class StageUnavailableError : public std::runtime_error {
 public:
  explicit StageUnavailableError(const std::string& stage)
      : std::runtime_error(stage + ": not available in this build of pickup_trainer") {}
};

CycleEnvironment product_environment();
CycleStages product_stages();

}  // namespace kelmo

#endif  // KELMO_TRAINER_PRODUCT_STAGES_H_
