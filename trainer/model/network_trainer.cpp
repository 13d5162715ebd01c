/*
 * Runs one Caffe training. It reads the solver description, makes the checkpoint directory and
 * prunes the fixed root down to its newest solver state. It then either restores that state, once
 * it is checked against the solver, or seeds the net from an installed or factory model. After
 * Solve, the final snapshot pair is moved to the fixed-width name the cycle looks for, and the
 * state is rewritten to name the moved weights. Problems with a state or model come up as
 * ModelFileError and are printed before training goes on without it; failures while naming the
 * final snapshot are printed, not thrown.
 */
#include "model/network_trainer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include <boost/filesystem.hpp>

#include "base/console.h"
#include "base/device_paths.h"
#include "base/error.h"
#include "base/file_util.h"
#include "base/snapshot_names.h"
#include "caffe/caffe.hpp"
#include "files/atomic_file.h"
#include "model/trained_weights.h"
#include "model/weights_text.h"

namespace kelmo {
namespace {

namespace fs = boost::filesystem;

void make_checkpoint_directory(const std::string& path) {
  if (path_exists(path)) return;
  // One level only: a missing parent means the settings name the wrong place.
  if (!make_directory(path)) {
    // errno still holds the reason from make_directory, so the message carries it.
    throw TrainingError(errno_message("cannot create checkpoint directory", path));
  }
}

// Caffe names its snapshots "<prefix>_iter_<iteration>"; the cycle looks
// for them under the fixed-width name with the "_loss_inf_" infix. The
// state is rewritten to name the weights file under its new name.
void name_final_snapshot(caffe::Solver<float>& solver, const std::string& model_to,
                         const std::string& state_to) {
  // The iteration is not zero-filled here: at iteration 6 the name is the prefix followed by
  // "_iter_6".
  const std::string solver_base =
      solver.param().snapshot_prefix() + "_iter_" + std::to_string(solver.iter());
  const std::string model_from = solver_base + kModelSuffix;
  const std::string state_from = solver_base + kStateSuffix;
  // A run restored at its last iteration takes no snapshot of its own.
  if (!path_exists(model_from)) solver.Snapshot();

  // On failure the state is left under Caffe's name and nothing is written under either final
  // name.
  if (std::rename(model_from.c_str(), model_to.c_str()) != 0) {
    print_line(errno_message("cannot rename '" + model_from + "' to", model_to));
    return;
  }
  // The cycle copies the snapshot under this name next; after a power cut
  // the name must still be there.
  if (!sync_directory(directory_of(model_to))) {
    print_line(errno_message("cannot flush", directory_of(model_to)));
  }
  caffe::SolverState state;
  try {
    read_binary_proto(state_from, state);
  } catch (const ModelFileError& unreadable) {
    print_line(std::string("solver state not kept: ") + unreadable.what());
    return;
  }
  // The Caffe-named weights path no longer exists after the rename, so a restore of this state
  // must find the weights under the new name.
  state.set_learned_net(model_to);
  if (!replace_file_contents(state_to, state.SerializeAsString())) {
    print_line(errno_message("cannot write solver state", state_to));
    return;
  }
  // The Caffe-named state is removed only after the rewrite succeeded, so a failed write leaves it
  // in place.
  remove_or_report(state_from);
}

}  // namespace

std::string weights_twin(const std::string& state_name) {
  std::string twin = state_name;
  const size_t at = twin.find(kStateSuffix);
  // Only the first occurrence is replaced; a name without the suffix comes back unchanged.
  if (at != std::string::npos) twin.replace(at, std::strlen(kStateSuffix), kModelSuffix);
  return twin;
}

std::string keep_newest_solver_state(const std::string& fixed_root) {
  std::vector<std::string> entries;
  if (!list_directory(fixed_root, entries)) {
    print_line(errno_message("cannot scan for solver states", fixed_root));
    // An empty name means no resume, so a scan failure leads to a fresh start rather than an
    // error.
    return std::string();
  }
  std::vector<std::string> states;
  for (const std::string& path : entries) {
    const std::string name = fs::path(path).filename().string();
    // Directories match too. Only the file name is kept, and later paths are built as fixed_root +
    // name, so fixed_root must end in a separator.
    if (ends_with(name, kStateSuffix)) states.push_back(name);
  }
  if (states.empty()) return std::string();
  // Byte order, not numeric order: std::string compares as unsigned bytes.
  std::sort(states.begin(), states.end(), std::greater<std::string>());
  // After the descending sort, index 0 is the one kept; each other state goes with its weights
  // twin.
  for (size_t i = 1; i < states.size(); ++i) {
    remove_or_report(fixed_root + states[i]);
    remove_or_report(fixed_root + weights_twin(states[i]));
  }
  return states.front();
}

void check_solver_state(const std::string& state_path, caffe::Solver<float>& solver) {
  caffe::SolverState state;
  read_binary_proto(state_path, state);
  if (state.iter() < 0) throw ModelFileError("negative iteration " + std::to_string(state.iter()));
  caffe::Net<float>& net = *solver.net();
  const std::vector<caffe::Blob<float>*>& params = net.learnable_params();
  // Adam keeps two moments per parameter, plain SGD one.
  const size_t per_param = std::strcmp(solver.type(), "Adam") == 0 ? 2 : 1;
  // With no learnable parameters the count must be 0, so the modulo below never divides by zero.
  if (static_cast<size_t>(state.history_size()) != per_param * params.size()) {
    throw ModelFileError(std::to_string(state.history_size()) +
                         " history blobs, the solver keeps " +
                         std::to_string(per_param * params.size()));
  }
  for (int i = 0; i < state.history_size(); ++i) {
    const caffe::BlobProto& stored = state.history(i);
    // With Adam and n parameters, blobs 0..n-1 and n..2n-1 are both checked against parameters
    // 0..n-1 in order.
    caffe::Blob<float>& param = *params[static_cast<size_t>(i) % params.size()];
    if (!stored_blob_fits(stored, param)) {
      throw ModelFileError("history blob " + std::to_string(i) + " does not fit its parameter");
    }
  }
  if (state.has_learned_net()) {
    caffe::NetParameter weights;
    read_binary_proto(state.learned_net(), weights);
    // The weights a state names must fit the net too, since Restore loads them.
    check_trained_weights(weights, net);
  }
}

void start_from_installed_model(const Settings& settings, caffe::Net<float>& net) {
  if (!settings.contains("TRAIN_FROM_INSTALLED_MODEL") ||
      settings.integer("TRAIN_FROM_INSTALLED_MODEL") == 0) {
    return;
  }
  const std::string& root_dir = settings.at("ROOT_DIR");
  const std::string installed = root_dir + "current_best.caffemodel";
  const std::string factory = root_dir + "init_wb.txt";
  // A damaged installed model is not passed over for the factory's: the
  // run says so and trains as it would without the setting.
  const std::string& from = path_exists(installed) ? installed : factory;
  try {
    if (from == installed) {
      load_trained_weights(installed, net);
    } else {
      const caffe::NetParameter weights = read_weights_text(factory);
      try {
        check_trained_weights(weights, net);
      } catch (const ModelFileError& error) {
        // The factory path is prefixed so the printed line names the file that failed.
        throw ModelFileError("'" + factory + "': " + error.what());
      }
      net.CopyTrainedLayersFrom(weights);
    }
  } catch (const ModelFileError& error) {
    print_line(std::string("training from the fillers, not from the model: ") + error.what());
    return;
  }
  print_line("training from the model '" + from + "'");
}

void train_network(const Settings& settings, const std::string& fixed_root) {
  const std::string& root_dir = settings.at("ROOT_DIR");
  const std::string solver_path = root_dir + settings.at("SOLVER_PROTOTXT_NAME");
  const std::string checkpoint_dir = root_dir + settings.at("CKPT_DIR");
  const std::string final_model = final_snapshot_model(settings);
  const std::string final_state = final_snapshot_state(settings);

  // ReadSolverParamsFromTextFileOrDie would end the process on a missing file; this open turns
  // that case into a TrainingError with errno's reason.
  if (!std::ifstream(solver_path).is_open()) {
    throw TrainingError(errno_message("cannot read solver description", solver_path));
  }
  caffe::SolverParameter param;
  caffe::ReadSolverParamsFromTextFileOrDie(solver_path, &param);
  make_checkpoint_directory(checkpoint_dir);
  // Pruning happens before the solver is created, whether or not the kept state turns out usable.
  const std::string newest_state = keep_newest_solver_state(fixed_root);

  boost::shared_ptr<caffe::Solver<float> > solver(
      caffe::SolverRegistry<float>::CreateSolver(param));
  bool resumed = !newest_state.empty();
  if (resumed) {
    const std::string state_path = fixed_root + newest_state;
    try {
      check_solver_state(state_path, *solver);
    } catch (const ModelFileError& error) {
      print_line("not resuming from '" + state_path + "' (" + error.what() +
                 "), training from the start");
      resumed = false;
    }
    // Restore runs only on a state that passed the checks, which keeps Caffe from aborting on a
    // mismatched one.
    if (resumed) solver->Restore(state_path.c_str());
  }
  // A resumable state takes precedence over TRAIN_FROM_INSTALLED_MODEL.
  if (!resumed) start_from_installed_model(settings, *solver->net());
  solver->Solve();
  name_final_snapshot(*solver, final_model, final_state);
}

void train_network() {
  // Settings are loaded again on every call.
  train_network(load_settings(), device_paths::fixed_root());
}

}  // namespace kelmo
