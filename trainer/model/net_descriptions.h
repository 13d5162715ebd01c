// The text descriptions of the pick-up network and its solver, written
// once per training cycle for the stages that build the network.
#ifndef KELMO_TRAINER_MODEL_NET_DESCRIPTIONS_H_
#define KELMO_TRAINER_MODEL_NET_DESCRIPTIONS_H_

#include <string>

#include "base/settings.h"

namespace kelmo {

// The training network: LMDB input, 84 rectified units, one output and
// the sigmoid cross-entropy loss.
std::string training_net_description(const std::string& root_dir, const std::string& lmdb_dir);
// The Adam solver with one snapshot at the iteration limit.
std::string solver_description(const std::string& root_dir, const std::string& train_name,
                               const std::string& max_iter, const std::string& ckpt_dir,
                               const std::string& ckpt_prefix);
// The deploy network: one 120-value input and a sigmoid probability.
std::string deploy_net_description();

// Writes the three descriptions from `settings`: the training network
// under `fixed_root`, the solver and the deploy network under ROOT_DIR.
// Every key is looked up before any file is written, so a missing key
// leaves the files of the previous cycle as they were. Each file is
// replaced whole; one that cannot be written keeps its old content (or
// stays absent), is named on standard output with the reason, and the
// rest are written all the same.
void write_net_descriptions(const Settings& settings, const std::string& fixed_root);

// Reads the device's settings and writes the descriptions.
void write_net_descriptions();

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_NET_DESCRIPTIONS_H_
