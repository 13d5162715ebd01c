// Solvers by type name: SolverRegistry<float>::CreateSolver(param) builds
// the solver that param.type() names ("SGD" or "Adam").
#ifndef CAFFE_SOLVER_FACTORY_HPP_
#define CAFFE_SOLVER_FACTORY_HPP_

#include <map>
#include <string>
#include <vector>

#include "caffe/common.hpp"
#include "caffe/proto/caffe.pb.h"

namespace caffe {

template <typename Dtype>
class Solver;

template <typename Dtype>
class SolverRegistry {
 public:
  typedef Solver<Dtype>* (*Creator)(const SolverParameter&);
  typedef std::map<string, Creator> CreatorRegistry;

  // Holds the built-in solvers from the start, so that nothing depends on
  // static registration surviving the linker.
  static CreatorRegistry& Registry();

  // Adds a solver type; a type that is already there ends the process.
  static void AddCreator(const string& type, Creator creator);

  // The caller owns the returned solver. An unknown type ends the process
  // with a message listing the known ones.
  static Solver<Dtype>* CreateSolver(const SolverParameter& param);

  static vector<string> SolverTypeList();

  SolverRegistry() = delete;
};

template <typename Dtype>
class SolverRegisterer {
 public:
  SolverRegisterer(const string& type, Solver<Dtype>* (*creator)(const SolverParameter&)) {
    SolverRegistry<Dtype>::AddCreator(type, creator);
  }
};

}  // namespace caffe

#endif  // CAFFE_SOLVER_FACTORY_HPP_
