// Gradient-descent solvers: plain SGD with momentum, and Adam.
#ifndef CAFFE_SGD_SOLVERS_HPP_
#define CAFFE_SGD_SOLVERS_HPP_

#include <string>
#include <vector>

#include "caffe/solver.hpp"

namespace caffe {

template <typename Dtype>
class SGDSolver : public Solver<Dtype> {
 public:
  explicit SGDSolver(const SolverParameter& param) : Solver<Dtype>(param) { PreSolve(); }
  explicit SGDSolver(const string& param_file) : Solver<Dtype>(param_file) { PreSolve(); }

  const char* type() const override { return "SGD"; }
  const vector<shared_ptr<Blob<Dtype> > >& history() { return history_; }

  void ApplyUpdate() override;

 protected:
  // One zeroed history blob per learnable parameter.
  void PreSolve();
  Dtype GetLearningRate();
  virtual void Normalize(int param_id);
  virtual void Regularize(int param_id);
  virtual void ComputeUpdateValue(int param_id, Dtype rate);
  virtual void ClipGradients();
  void SnapshotSolverState(const string& model_filename) override;
  void RestoreSolverStateFromBinaryProto(const string& state_file) override;

  vector<shared_ptr<Blob<Dtype> > > history_;
};

// Adam's history holds the first moments of all parameters, then their
// second moments.
template <typename Dtype>
class AdamSolver : public SGDSolver<Dtype> {
 public:
  explicit AdamSolver(const SolverParameter& param) : SGDSolver<Dtype>(param) { AdamPreSolve(); }
  explicit AdamSolver(const string& param_file) : SGDSolver<Dtype>(param_file) { AdamPreSolve(); }

  const char* type() const override { return "Adam"; }

 protected:
  void AdamPreSolve();
  void ComputeUpdateValue(int param_id, Dtype rate) override;
};

}  // namespace caffe

#endif  // CAFFE_SGD_SOLVERS_HPP_
