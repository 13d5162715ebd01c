// Training: runs forward and backward passes of the training network and
// updates its parameters, taking snapshots of the weights and of its own
// state on the way.
#ifndef CAFFE_SOLVER_HPP_
#define CAFFE_SOLVER_HPP_

#include <string>
#include <vector>

#include "caffe/net.hpp"
#include "caffe/solver_factory.hpp"

namespace caffe {

template <typename Dtype>
class Solver {
 public:
  // Seeds the process-wide generator with random_seed when it is not
  // negative, then builds the training network named by param.net().
  explicit Solver(const SolverParameter& param);
  explicit Solver(const string& param_file);
  virtual ~Solver() {}

  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  void Init(const SolverParameter& param);
  void InitTrainNet();

  // Trains from the current iteration up to max_iter, taking a snapshot
  // every `snapshot` iterations and, unless snapshot_after_train is false,
  // at the end. Restores resume_file first when given.
  virtual void Solve(const char* resume_file = NULL);
  void Solve(const string resume_file) { Solve(resume_file.c_str()); }
  void Step(int iters);
  // Loads the iteration count and history of a .solverstate file and the
  // weights of the .caffemodel it names (learned_net, a path taken from the
  // working directory as written). A file that cannot be read, or that does
  // not fit this solver, ends the process with a message.
  void Restore(const char* resume_file);
  // Writes <snapshot_prefix>_iter_<iter>.caffemodel, then the matching
  // .solverstate, each replaced in one step.
  void Snapshot();

  const SolverParameter& param() const { return param_; }
  shared_ptr<Net<Dtype> > net() { return net_; }
  int iter() const { return iter_; }

  // Checks at start-up that snapshots can be written under the prefix.
  void CheckSnapshotWritePermissions();

  virtual const char* type() const { return ""; }

  // Computes and applies the update for the current gradients.
  virtual void ApplyUpdate() = 0;

 protected:
  string SnapshotFilename(const string& extension);
  string SnapshotToBinaryProto();
  virtual void SnapshotSolverState(const string& model_filename) = 0;
  virtual void RestoreSolverStateFromBinaryProto(const string& state_file) = 0;
  void UpdateSmoothedLoss(Dtype loss, int start_iter, int average_loss);

  SolverParameter param_;
  int iter_;
  int current_step_;
  shared_ptr<Net<Dtype> > net_;
  vector<Dtype> losses_;
  Dtype smoothed_loss_;
};

}  // namespace caffe

#endif  // CAFFE_SOLVER_HPP_
