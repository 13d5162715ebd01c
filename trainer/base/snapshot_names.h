// The names of the final training snapshot: the trainer writes it, the
// cycle copies it as the candidate model.
#ifndef KELMO_TRAINER_BASE_SNAPSHOT_NAMES_H_
#define KELMO_TRAINER_BASE_SNAPSHOT_NAMES_H_

#include <string>

#include "base/settings.h"

namespace kelmo {

// Model and solver-state files are told apart by their suffix alone.
inline constexpr char kModelSuffix[] = ".caffemodel";
inline constexpr char kStateSuffix[] = ".solverstate";

// Whether `text` ends with `suffix`.
bool ends_with(const std::string& text, const std::string& suffix);

// The snapshot iteration field: `max_iter` with "0" in front up to 8 characters.
std::string zero_fill_iterations(const std::string& max_iter);

// ROOT_DIR + CKPT_DIR + CKPT_PREFIX + "_iter_" + zero-filled MAX_ITER +
// "_loss_inf_" + ".caffemodel", and the same with ".solverstate". Throws
// MissingSettingError when a key is missing.
std::string final_snapshot_model(const Settings& settings);
std::string final_snapshot_state(const Settings& settings);

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_SNAPSHOT_NAMES_H_
