/*
 * Plain SGD with momentum for Solver<float>. PreSolve refuses unsupported settings and creates one
 * history blob per learnable parameter. On each iteration, ApplyUpdate first clips the whole
 * gradient. Then, for each parameter, it scales the accumulated gradient by iter_size, adds weight
 * decay, and replaces the gradient with the momentum step that Net::Update applies. history_ is
 * the state kept between iterations. SnapshotSolverState writes it next to the iteration and model
 * name. RestoreSolverStateFromBinaryProto checks every stored blob before it loads weights or
 * changes any state.
 */
#include <boost/make_shared.hpp>

#include <cmath>

#include "caffe/sgd_solvers.hpp"
#include "caffe/util/io.hpp"
#include "caffe/util/upgrade_proto.hpp"
#include "fatal.hpp"
#include "trained_layers.hpp"

namespace caffe {

using internal::Die;
using internal::Log;

template <typename Dtype>
void SGDSolver<Dtype>::PreSolve() {
  // Only "fixed" is accepted, which matches GetLearningRate returning base_lr unchanged.
  if (this->param_.lr_policy() != "fixed") {
    Die("solver: unknown learning rate policy '", this->param_.lr_policy(),
        "' (known policies: fixed)");
  }
  const string& regularization = this->param_.regularization_type();
  if (regularization != "L2" && regularization != "L1") {
    Die("solver: unknown regularization type '", regularization, "' (known types: L1, L2)");
  }
  // history_ follows the order of learnable_params. ComputeUpdateValue and the restore both index
  // it by the same param_id.
  for (Blob<Dtype>* param : this->net_->learnable_params()) {
    history_.push_back(boost::make_shared<Blob<Dtype> >(param->shape()));
  }
}

template <typename Dtype>
Dtype SGDSolver<Dtype>::GetLearningRate() {
  return this->param_.base_lr();
}

template <typename Dtype>
void SGDSolver<Dtype>::ApplyUpdate() {
  const Dtype rate = GetLearningRate();
  ClipGradients();
  const int params = static_cast<int>(this->net_->learnable_params().size());
  for (int param_id = 0; param_id < params; ++param_id) {
    Normalize(param_id);
    Regularize(param_id);
    ComputeUpdateValue(param_id, rate);
  }
  this->net_->Update();
}

template <typename Dtype>
void SGDSolver<Dtype>::ClipGradients() {
  const Dtype clip_gradients = this->param_.clip_gradients();
  // A negative clip_gradients turns clipping off. Otherwise one factor scales every parameter, so
  // the direction is kept. For example, a norm of 5 with a clip of 1 gives a factor of 0.2 and a
  // new norm of 1.
  if (clip_gradients < 0) return;
  const vector<Blob<Dtype>*>& params = this->net_->learnable_params();
  Dtype sumsq_diff = 0;
  for (Blob<Dtype>* param : params) sumsq_diff += param->sumsq_diff();
  const Dtype l2norm_diff = std::sqrt(sumsq_diff);
  if (l2norm_diff > clip_gradients) {
    const Dtype scale_factor = clip_gradients / l2norm_diff;
    for (Blob<Dtype>* param : params) param->scale_diff(scale_factor);
  }
}

template <typename Dtype>
void SGDSolver<Dtype>::Normalize(int param_id) {
  // Step summed the gradients of iter_size backward passes. With iter_size 4, a factor of 0.25
  // turns that sum into their mean.
  if (this->param_.iter_size() == 1) return;
  const Dtype accum_normalization = Dtype(1) / this->param_.iter_size();
  this->net_->learnable_params()[param_id]->scale_diff(accum_normalization);
}

template <typename Dtype>
void SGDSolver<Dtype>::Regularize(int param_id) {
  // The global decay times this parameter's own multiplier; a product of zero skips the loop.
  const Dtype local_decay =
      this->param_.weight_decay() * this->net_->params_weight_decay()[param_id];
  if (local_decay == 0) return;
  Blob<Dtype>* param = this->net_->learnable_params()[param_id];
  const Dtype* data = param->cpu_data();
  Dtype* diff = param->mutable_cpu_diff();
  const bool l2 = this->param_.regularization_type() == "L2";
  for (int i = 0; i < param->count(); ++i) {
    // L1 adds the sign of the weight, which is zero at exactly zero; L2 adds the weight itself.
    // With a decay of 0.01 and w = -2, L2 adds -0.02 and L1 adds -0.01.
    const Dtype sign = data[i] > 0 ? Dtype(1) : (data[i] < 0 ? Dtype(-1) : Dtype(0));
    diff[i] += local_decay * (l2 ? data[i] : sign);
  }
}

template <typename Dtype>
void SGDSolver<Dtype>::ComputeUpdateValue(int param_id, Dtype rate) {
  Blob<Dtype>* param = this->net_->learnable_params()[param_id];
  const Dtype local_rate = rate * this->net_->params_lr()[param_id];
  const Dtype momentum = this->param_.momentum();
  Dtype* history = history_[param_id]->mutable_cpu_data();
  Dtype* diff = param->mutable_cpu_diff();
  for (int i = 0; i < param->count(); ++i) {
    // The new history is h = lr*g + momentum*h, and the gradient is overwritten with it for
    // Net::Update to subtract. For example, lr 0.1, momentum 0.5, g = 2 and a previous h of 0.4
    // give h = 0.2 + 0.2 = 0.4.
    history[i] = local_rate * diff[i] + momentum * history[i];
    diff[i] = history[i];
  }
}

template <typename Dtype>
void SGDSolver<Dtype>::SnapshotSolverState(const string& model_filename) {
  SolverState state;
  state.set_iter(this->iter_);
  state.set_learned_net(model_filename);
  state.set_current_step(this->current_step_);
  // History blobs are written in history_ order; the restore checks their count against that
  // order.
  for (const auto& history : history_) history->ToProto(state.add_history());
  const string snapshot_filename = this->SnapshotFilename(".solverstate");
  Log("Snapshotting solver state to binary proto file ", snapshot_filename);
  WriteProtoToBinaryFile(state, snapshot_filename);
}

template <typename Dtype>
void SGDSolver<Dtype>::RestoreSolverStateFromBinaryProto(const string& state_file) {
  SolverState state;
  ReadProtoFromBinaryFileOrDie(state_file, &state);
  // Every history blob is checked before the weights are loaded or any state is changed.
  if (state.iter() < 0) Die("'", state_file, "' holds a negative iteration ", state.iter());
  if (state.history_size() != static_cast<int>(history_.size())) {
    Die("'", state_file, "' holds ", state.history_size(), " history blobs but this ", this->type(),
        " solver keeps ", history_.size(), " for network '", this->net_->name(), "'");
  }
  for (size_t i = 0; i < history_.size(); ++i) {
    const BlobProto& stored = state.history(static_cast<int>(i));
    // double_data counts when present, otherwise data.
    const int values =
        stored.double_data_size() > 0 ? stored.double_data_size() : stored.data_size();
    if (!history_[i]->ShapeEquals(stored) || values != history_[i]->count()) {
      Die("'", state_file, "': history blob ", i, " does not fit the parameter of shape ",
          history_[i]->shape_string());
    }
  }
  if (state.has_learned_net()) {
    NetParameter net_param;
    // The model file is read by the path stored in the state, exactly as it was written.
    ReadNetParamsFromBinaryFileOrDie(state.learned_net(), &net_param);
    internal::CopyTrainedLayers(
        net_param, "'" + state.learned_net() + "' (the weights named by '" + state_file + "')",
        this->net_.get());
  }
  this->iter_ = state.iter();
  this->current_step_ = state.current_step();
  for (size_t i = 0; i < history_.size(); ++i) {
    // Shapes were checked above, so the blobs are filled without reshaping.
    history_[i]->FromProto(state.history(static_cast<int>(i)), false);
  }
}

template class SGDSolver<float>;

}  // namespace caffe
