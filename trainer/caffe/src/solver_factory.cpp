/*
 * Maps solver type names to creators for float. The map is a function-local static filled with
 * "Adam" and "SGD" on first use. AddCreator adds further types and refuses a name already present.
 * CreateSolver looks up param.type() and ends the process with the list of known names when the
 * type is absent.
 */
#include "caffe/solver_factory.hpp"

#include "caffe/sgd_solvers.hpp"
#include "fatal.hpp"

namespace caffe {

using internal::Die;

namespace {

// The registry's contract hands the caller a raw pointer it owns.
template <template <typename> class SolverType, typename Dtype>
Solver<Dtype>* Create(const SolverParameter& param) {
  return new SolverType<Dtype>(param);
}

}  // namespace

template <typename Dtype>
typename SolverRegistry<Dtype>::CreatorRegistry& SolverRegistry<Dtype>::Registry() {
  // Created on first call, so registration works from any point of program start.
  static CreatorRegistry registry{{"Adam", &Create<AdamSolver, Dtype>},
                                  {"SGD", &Create<SGDSolver, Dtype>}};
  return registry;
}

template <typename Dtype>
void SolverRegistry<Dtype>::AddCreator(const string& type, Creator creator) {
  CreatorRegistry& registry = Registry();
  if (registry.count(type) > 0) Die("solver type '", type, "' is already registered");
  registry[type] = creator;
}

template <typename Dtype>
vector<string> SolverRegistry<Dtype>::SolverTypeList() {
  vector<string> types;
  for (const auto& entry : Registry()) types.push_back(entry.first);
  return types;
}

template <typename Dtype>
Solver<Dtype>* SolverRegistry<Dtype>::CreateSolver(const SolverParameter& param) {
  const CreatorRegistry& registry = Registry();
  const auto found = registry.find(param.type());
  if (found == registry.end()) {
    string known;
    // Names are joined with ", " in the map's iteration order, such as "Adam, SGD".
    for (const string& type : SolverTypeList()) known += (known.empty() ? "" : ", ") + type;
    Die("unknown solver type '", param.type(), "' (known types: ", known, ")");
  }
  // The caller owns the returned solver.
  return found->second(param);
}

template class SolverRegistry<float>;

}  // namespace caffe
