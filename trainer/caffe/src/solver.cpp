/*
 * Drives training for Solver<float>. Init refuses unsupported options and an unwritable snapshot
 * prefix at once, seeds the generator when asked, and then builds the training net. Solve can
 * restore a state first, runs Step up to max_iter, and takes a final snapshot when needed. Step
 * runs the forward and backward passes, keeps a running mean over the last average_loss losses,
 * and calls the subclass's ApplyUpdate. iter_ is shared by Step, the snapshot names and a restored
 * state. Snapshot writes the model before the solver state that names it.
 */
#include "caffe/solver.hpp"

#include <boost/make_shared.hpp>

#include "caffe/util/io.hpp"
#include "caffe/util/upgrade_proto.hpp"
#include "fatal.hpp"
#include "util/proto_files.hpp"

namespace caffe {

using internal::Die;
using internal::Log;

template <typename Dtype>
Solver<Dtype>::Solver(const SolverParameter& param) {
  Init(param);
}

template <typename Dtype>
Solver<Dtype>::Solver(const string& param_file) {
  SolverParameter param;
  ReadSolverParamsFromTextFileOrDie(param_file, &param);
  Init(param);
}

template <typename Dtype>
void Solver<Dtype>::Init(const SolverParameter& param) {
  param_ = param;
  iter_ = 0;
  current_step_ = 0;
  smoothed_loss_ = 0;
  // average_loss sizes the loss window; zero would make the modulo in UpdateSmoothedLoss divide by
  // zero.
  if (param_.average_loss() < 1) Die("solver: average_loss must be at least 1");
  // Step divides the loss by iter_size. With zero, Step would run no pass and divide by zero.
  if (param_.iter_size() < 1) Die("solver: iter_size must be at least 1");
  if (param_.test_iter_size() > 0) {
    Die("solver: testing during training (test_iter) is not supported");
  }
  if (param_.snapshot() < 0) Die("solver: snapshot must not be negative");
  if (param_.snapshot_format() != SolverParameter_SnapshotFormat_BINARYPROTO) {
    Die("solver: only snapshot_format BINARYPROTO is supported");
  }
  // The check runs before the net is built, so a bad prefix fails without that cost.
  CheckSnapshotWritePermissions();
  // A negative seed leaves the generator as it is.
  if (param_.random_seed() >= 0) {
    Caffe::set_random_seed(static_cast<unsigned int>(param_.random_seed()));
  }
  InitTrainNet();
}

template <typename Dtype>
void Solver<Dtype>::InitTrainNet() {
  if (!param_.has_net()) Die("solver: no training network given (net)");
  NetParameter net_param;
  ReadNetParamsFromTextFileOrDie(param_.net(), &net_param);
  NetState net_state;
  net_state.set_phase(TRAIN);
  // TRAIN is only the default. Any state field set in the net file overrides it, because MergeFrom
  // overwrites set fields.
  net_state.MergeFrom(net_param.state());
  *net_param.mutable_state() = net_state;
  net_ = boost::make_shared<Net<Dtype> >(net_param);
}

template <typename Dtype>
void Solver<Dtype>::CheckSnapshotWritePermissions() {
  // Nothing will be written when there are neither periodic snapshots nor a final one.
  if (param_.snapshot() == 0 && !param_.snapshot_after_train()) return;
  if (param_.snapshot() != 0 && !param_.has_snapshot_prefix()) {
    Die("solver: snapshot is given but snapshot_prefix is not");
  }
  // Finding out now beats failing after hours of training.
  const string probe = SnapshotFilename(".tempfile");
  string error;
  // An empty probe is written under a name like a real snapshot's, such as
  // "snapshots/short_iter_0.tempfile", and removed at once.
  if (!internal::WriteFileAtomically(probe, string(), &error)) {
    Die("cannot write snapshots with prefix '", param_.snapshot_prefix(),
        "' (does the directory exist and is it writable?): ", error);
  }
  std::remove(probe.c_str());
}

template <typename Dtype>
void Solver<Dtype>::Solve(const char* resume_file) {
  Log("Solving ", net_->name());
  if (resume_file != NULL) {
    Log("Restoring previous solver status from ", resume_file);
    Restore(resume_file);
  }
  const int start_iter = iter_;
  // Runs the remaining updates; a state restored at 2000 with max_iter 2000 runs none.
  Step(param_.max_iter() - iter_);
  // The final snapshot is skipped only when a periodic one was just written. With snapshot 20,
  // max_iter 30 gives 30 % 20 = 10, so it is written; max_iter 40 skips it. With snapshot 0 it is
  // always written.
  if (param_.snapshot_after_train() && (!param_.snapshot() || iter_ % param_.snapshot() != 0)) {
    Snapshot();
  }
  // The weights changed after the last displayed loss; show the loss they
  // give now.
  if (param_.display() && iter_ % param_.display() == 0) {
    // One more forward pass measures the final weights. Its loss joins Step's window with the same
    // start iteration, so the ring index carries on.
    Dtype loss;
    net_->Forward(&loss);
    UpdateSmoothedLoss(loss, start_iter, param_.average_loss());
    Log("Iteration ", iter_, ", loss = ", smoothed_loss_);
  }
  Log("Optimization Done.");
}

template <typename Dtype>
void Solver<Dtype>::Step(int iters) {
  const int start_iter = iter_;
  const int stop_iter = iter_ + iters;
  // Each Step call starts a new loss window.
  losses_.clear();
  smoothed_loss_ = 0;
  while (iter_ < stop_iter) {
    net_->ClearParamDiffs();
    // The flag is decided before the update, so the logged loss belongs to the weights from before
    // this iteration's update.
    const bool display = param_.display() && iter_ % param_.display() == 0;
    Dtype loss = 0;
    // Gradients are cleared once above, so they add up over the iter_size passes. The loss is
    // averaged here and the gradients are scaled in Normalize.
    for (int i = 0; i < param_.iter_size(); ++i) loss += net_->ForwardBackward();
    loss /= param_.iter_size();
    UpdateSmoothedLoss(loss, start_iter, param_.average_loss());
    if (display) Log("Iteration ", iter_, ", loss = ", smoothed_loss_);
    ApplyUpdate();
    // iter_ counts the updates made so far.
    ++iter_;
    // The count is raised first, so the 20th update is saved as _iter_20.
    if (param_.snapshot() && iter_ % param_.snapshot() == 0) Snapshot();
  }
}

template <typename Dtype>
void Solver<Dtype>::UpdateSmoothedLoss(Dtype loss, int start_iter, int average_loss) {
  // While the window fills, this keeps the plain mean. Losses 4 and then 2 give 4, then (4*1 +
  // 2)/2 = 3.
  if (losses_.size() < static_cast<size_t>(average_loss)) {
    losses_.push_back(loss);
    const int size = static_cast<int>(losses_.size());
    smoothed_loss_ = (smoothed_loss_ * (size - 1) + loss) / size;
  } else {
    // Once the window is full, the slot of the oldest loss is replaced and the mean changes by
    // (new - old)/n. With average_loss 3, offset 3 reuses slot 0.
    const int idx = (iter_ - start_iter) % average_loss;
    smoothed_loss_ += (loss - losses_[idx]) / average_loss;
    losses_[idx] = loss;
  }
}

template <typename Dtype>
void Solver<Dtype>::Restore(const char* state_file) {
  const string name(state_file);
  // Only the ".h5" suffix is refused; every other name is read as a binary proto.
  if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".h5") == 0) {
    Die("cannot restore '", name, "': HDF5 solver states are not supported");
  }
  RestoreSolverStateFromBinaryProto(name);
}

template <typename Dtype>
void Solver<Dtype>::Snapshot() {
  // The model is written first because the state records its file name.
  const string model_filename = SnapshotToBinaryProto();
  SnapshotSolverState(model_filename);
}

template <typename Dtype>
string Solver<Dtype>::SnapshotFilename(const string& extension) {
  // For example, prefix "snapshots/short" at iteration 30 with ".caffemodel" gives
  // "snapshots/short_iter_30.caffemodel".
  return param_.snapshot_prefix() + "_iter_" + std::to_string(iter_) + extension;
}

template <typename Dtype>
string Solver<Dtype>::SnapshotToBinaryProto() {
  const string model_filename = SnapshotFilename(".caffemodel");
  Log("Snapshotting to binary proto file ", model_filename);
  NetParameter net_param;
  // snapshot_diff decides whether gradients are saved with the weights.
  net_->ToProto(&net_param, param_.snapshot_diff());
  WriteProtoToBinaryFile(net_param, model_filename);
  return model_filename;
}

template class Solver<float>;

}  // namespace caffe
