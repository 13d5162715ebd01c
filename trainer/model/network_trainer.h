// One training run of the pick-up network.
#ifndef KELMO_TRAINER_MODEL_NETWORK_TRAINER_H_
#define KELMO_TRAINER_MODEL_NETWORK_TRAINER_H_

namespace kelmo {

// Trains the network described by the solver description up to its
// iteration limit, resuming from the newest solver state in the fixed
// root. Leaves the final snapshot pair under the checkpoint prefix.
void train_network();

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_NETWORK_TRAINER_H_
