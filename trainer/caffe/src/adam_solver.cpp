#include <boost/make_shared.hpp>

#include <cmath>

#include "caffe/sgd_solvers.hpp"
#include "math_kernels.hpp"

namespace caffe {

template <typename Dtype>
void AdamSolver<Dtype>::AdamPreSolve() {
  // The second moments follow the first ones that SGDSolver created.
  for (Blob<Dtype>* param : this->net_->learnable_params()) {
    this->history_.push_back(boost::make_shared<Blob<Dtype> >(param->shape()));
  }
}

// The kernels are single precision; only AdamSolver<float> is built.
template <typename Dtype>
void AdamSolver<Dtype>::ComputeUpdateValue(int param_id, Dtype rate) {
  const vector<Blob<Dtype>*>& params = this->net_->learnable_params();
  Blob<Dtype>* param = params[param_id];
  const float local_rate = rate * this->net_->params_lr()[param_id];
  const float beta1 = this->param_.momentum();
  const float beta2 = this->param_.momentum2();
  Blob<Dtype>* m = this->history_[param_id].get();
  Blob<Dtype>* v = this->history_[param_id + params.size()].get();
  const int t = this->iter_ + 1;
  // Bias correction of both moments, in double as the powers need.
  const float correction = static_cast<float>(std::sqrt(1.0 - std::pow(double(beta2), t)) /
                                              (1.0 - std::pow(double(beta1), t)));
  kernels::AdamUpdate(param->count(), param->cpu_diff(), beta1, beta2, this->param_.delta(),
                      local_rate * correction, m->mutable_cpu_data(), v->mutable_cpu_data(),
                      param->mutable_cpu_diff());
}

template class AdamSolver<float>;

}  // namespace caffe
