// A solver state restored into the trainer's Adam solver, which then runs
// to its iteration limit as the trainer's does. The trainer checks a state first
// (check_solver_state) and resumes from it only when the check passes, so whatever the check passes
// Caffe's restore must take without ending the process (caught here as
// CaffeDied). The state names the weights file to load with it; that file
// is the fixture's model, or, when the input holds "<caffemodel>", the
// bytes after it ("learned.caffemodel").
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "caffe/caffe.hpp"
#include "caffe_died.h"
#include "caffe_fixture.h"
#include "fuzz_support.h"
#include "model/network_trainer.h"
#include "model/trained_weights.h"

namespace {

constexpr char kLearned[] = "learned.caffemodel";

caffe::Solver<float>& adam_solver() {
  static const std::unique_ptr<caffe::Solver<float>> solver = [] {
    caffe::SolverParameter param;
    caffe::ReadSolverParamsFromTextFileOrDie(kelmo_fuzz::kSolver, &param);
    return std::unique_ptr<caffe::Solver<float>>(caffe::SolverRegistry<float>::CreateSolver(param));
  }();
  return *solver;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelmo_fuzz::silence_stdout();
  kelmo_fuzz::set_up_caffe_files();
  adam_solver();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string_view> parts =
      kelmo_fuzz::split_input(kelmo_fuzz::as_view(data, size), "<caffemodel>", 2);
  if (parts.size() > 1) {
    kelmo_fuzz::write_scratch_file(kLearned, parts[1]);
  } else {
    ::unlink((kelmo_fuzz::scratch_dir() + kLearned).c_str());
  }
  const std::string path = kelmo_fuzz::write_scratch_file("candidate.solverstate", parts[0]);
  caffe::Solver<float>& solver = adam_solver();
  bool accepted = false;
  try {
    kelmo::check_solver_state(path, solver);
    accepted = true;
  } catch (const kelmo::ModelFileError&) {
    // Refused: the trainer would train from the start instead.
  } catch (const kelmo_fuzz::CaffeDied& died) {
    kelmo_fuzz::fail(std::string("state: the trainer's check let Caffe end the process: ") +
                     died.what());
  }
  try {
    solver.Restore(path.c_str());
    solver.Solve();
  } catch (const kelmo_fuzz::CaffeDied& died) {
    if (accepted) {
      kelmo_fuzz::fail(std::string("state: the trainer's check passed a state Caffe refuses: ") +
                       died.what());
    }
  }
  return 0;
}
