// The trainer's own network files, laid out once per process in the
// scratch directory for the Caffe-layer targets: the deploy and training
// descriptions (the training one reading small batches), a small LMDB of
// sample records, the solver description and a weights file of the
// network. The process works in the scratch
// directory, so the files refer to each other by relative names and fuzzed
// relative names stay inside it.
#ifndef KELMO_TOOLS_FUZZ_SUPPORT_CAFFE_FIXTURE_H_
#define KELMO_TOOLS_FUZZ_SUPPORT_CAFFE_FIXTURE_H_

#include <string>

namespace kelmo_fuzz {

// File names, relative to the scratch directory.
constexpr char kDeployNet[] = "kelmo_fc_deploy.prototxt";
constexpr char kTrainNet[] = "kelmo_fc_train.prototxt";
constexpr char kSolver[] = "kelmo_fc_solver.prototxt";
constexpr char kLmdb[] = "kelmo_lmdb";
constexpr char kModel[] = "model.caffemodel";
constexpr char kSnapshotDir[] = "ckpt/";

// Creates the files above (once) and makes the scratch directory the
// working directory.
void set_up_caffe_files();

}  // namespace kelmo_fuzz

#endif  // KELMO_TOOLS_FUZZ_SUPPORT_CAFFE_FIXTURE_H_
