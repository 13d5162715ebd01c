// The weights text that the sensor hub reads.
#ifndef KELMO_TRAINER_MODEL_WEIGHT_EXPORT_H_
#define KELMO_TRAINER_MODEL_WEIGHT_EXPORT_H_

#include <string>

namespace kelmo {

// Writes the weights and biases of `weights_path` as text under the root
// directory and copies that file to the sensor hub's location.
void export_weights(const std::string& weights_path);

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_WEIGHT_EXPORT_H_
