// A text solver description read as the trainer reads its own, built into
// a solver of the trainer's training network and run for two steps. The
// network is always the fixture's (a fuzzed network is the business of
// net_description_fuzzer) and snapshots stay in the scratch directory.
#include <cstdint>
#include <memory>
#include <string>

#include "caffe/caffe.hpp"
#include "caffe_died.h"
#include "caffe_fixture.h"
#include "fuzz_support.h"

namespace {

// More accumulation steps per iteration only take longer.
constexpr int kMaxIterSize = 4;

bool stays_in_scratch(const std::string& prefix) {
  return !prefix.empty() && prefix[0] != '/' && prefix.find("..") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelmo_fuzz::silence_stdout();
  kelmo_fuzz::set_up_caffe_files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path =
      kelmo_fuzz::write_scratch_file("fuzzed_solver.prototxt", kelmo_fuzz::as_view(data, size));
  try {
    caffe::SolverParameter param;
    caffe::ReadSolverParamsFromTextFileOrDie(path, &param);
    if (param.iter_size() > kMaxIterSize) return 0;
    param.set_net(kelmo_fuzz::kTrainNet);
    if (!stays_in_scratch(param.snapshot_prefix())) {
      param.set_snapshot_prefix(std::string(kelmo_fuzz::kSnapshotDir) + "fuzzed");
    }
    const std::unique_ptr<caffe::Solver<float>> solver(
        caffe::SolverRegistry<float>::CreateSolver(param));
    solver->Step(2);
  } catch (const kelmo_fuzz::CaffeDied&) {
  }
  return 0;
}
