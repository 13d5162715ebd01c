// One training run of the pick-up network.
#ifndef KELMO_TRAINER_MODEL_NETWORK_TRAINER_H_
#define KELMO_TRAINER_MODEL_NETWORK_TRAINER_H_

#include <string>

#include "base/error.h"
#include "base/settings.h"
#include "caffe/proto/caffe.pb.h"
#include "model/trained_weights.h"

namespace caffe {
template <typename Dtype>
class Solver;
}

namespace kelmo {

// Training could not start: its description is unreadable or the
// checkpoint directory cannot be made. Nothing was trained.
class TrainingError : public Error {
 public:
  using Error::Error;
};

// The weights file that goes with a solver state: the first ".solverstate"
// in the name becomes ".caffemodel".
std::string weights_twin(const std::string& state_name);

// Scans `fixed_root` for entries whose names end in ".solverstate" and
// keeps the greatest name in byte order (the newest state when the names
// have a fixed-width iteration field): every other state and its weights
// twin are deleted. Returns the name kept, or an empty text when there is
// none.
std::string keep_newest_solver_state(const std::string& fixed_root);

// Whether the solver state at `state_path` (and the weights it names) can
// be restored into `solver`. Throws ModelFileError with the reason when it
// cannot.
void check_solver_state(const std::string& state_path, caffe::Solver<float>& solver);

// With TRAIN_FROM_INSTALLED_MODEL non-zero, copies the installed model
// ROOT_DIR + "current_best.caffemodel" into `net`, or the factory model
// ROOT_DIR + "init_wb.txt" before any is installed; absent or 0, leaves
// `net` as it is. A file that is missing or does not fit the network is
// said on standard output, naming it, and `net` keeps its fillers' values:
// a damaged model never stops a training.
void start_from_installed_model(const Settings& settings, caffe::Net<float>& net);

// Trains the network of ROOT_DIR + SOLVER_PROTOTXT_NAME up to its
// iteration limit, resuming from the newest usable solver state in
// `fixed_root` (or, with no state to resume, starting from the model of
// start_from_installed_model), and leaves the final snapshot pair as
// ROOT_DIR + CKPT_DIR + CKPT_PREFIX + "_iter_" + MAX_ITER (zero-filled to
// 8 characters) + "_loss_inf_" + ".caffemodel" / ".solverstate".
// Throws TrainingError when training cannot start.
void train_network(const Settings& settings, const std::string& fixed_root);

// The same with the device's settings, read afresh, and its fixed root.
void train_network();

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_NETWORK_TRAINER_H_
