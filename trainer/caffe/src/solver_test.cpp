/*
 * Tests the solvers against reference files inside a scratch directory. The cases cover restoring
 * the reference Adam state and checking one Adam step against its formula, and the SGD momentum
 * update. They also cover snapshot names and contents, seeding of weights and of the process
 * generator, and the messages that end the process on bad parameters or bad state files. Every
 * solver is built through the registry from solver_2000.prototxt, with single fields changed per
 * case.
 */
#include "caffe/solver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "caffe/sgd_solvers.hpp"
#include "caffe/util/io.hpp"
#include "caffe/util/rng.hpp"
#include "caffe/util/upgrade_proto.hpp"
#include "scratch_dir.hpp"

namespace caffe {
namespace {

using ::testing::ExitedWithCode;
using testing::ScratchDir;
using testing::WriteFile;

SolverParameter ReferenceSolver() {
  SolverParameter param;
  ReadSolverParamsFromTextFileOrDie("solver_2000.prototxt", &param);
  return param;
}

// Takes ownership of the raw pointer the registry returns.
std::unique_ptr<Solver<float>> MakeSolver(const SolverParameter& param) {
  return std::unique_ptr<Solver<float>>(SolverRegistry<float>::CreateSolver(param));
}

std::vector<float> Values(const Blob<float>& blob) {
  return std::vector<float>(blob.cpu_data(), blob.cpu_data() + blob.count());
}

// Reads only the float data field, not double_data.
std::vector<float> Values(const BlobProto& blob) {
  return std::vector<float>(blob.data().begin(), blob.data().end());
}

TEST(CaffeSolverTest, RestoresTheReferenceStateAndTakesAnAdamStep) {
  ScratchDir dir;
  std::unique_ptr<Solver<float>> solver = MakeSolver(ReferenceSolver());
  ASSERT_STREQ(solver->type(), "Adam");
  // The restore sets the iteration to 2000 and loads the model named inside the state.
  solver->Restore("snapshots/tiny_iter_2000.solverstate");
  EXPECT_EQ(solver->iter(), 2000);

  SolverState state;
  ReadProtoFromBinaryFileOrDie("snapshots/tiny_iter_2000.solverstate", &state);
  NetParameter model;
  ReadProtoFromBinaryFileOrDie("snapshots/tiny_iter_2000.caffemodel", &model);
  const auto& history = static_cast<AdamSolver<float>*>(solver.get())->history();
  // Adam keeps two blobs for each of the four parameters: m in history 0-3 and v in history 4-7,
  // as the step check below uses them.
  ASSERT_EQ(history.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Values(*history[i]), Values(state.history(i)));
  const std::vector<Blob<float>*>& params = solver->net()->learnable_params();
  // Parameters 0 and 1 come from layer 1 and parameters 2 and 3 from layer 3; i % 2 picks that
  // layer's blob 0 or 1.
  const int layer_of[] = {1, 1, 3, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Values(*params[i]), Values(model.layer(layer_of[i]).blobs(i % 2)));
  }

  std::vector<std::vector<float>> w0, m0;
  for (int i = 0; i < 4; ++i) {
    w0.push_back(Values(*params[i]));
    m0.push_back(Values(*history[i]));
  }
  solver->Step(1);
  EXPECT_EQ(solver->iter(), 2001);
  // w -= lr * sqrt(1 - b2^t) / (1 - b1^t) * m / (sqrt(v) + delta), t = 2001
  const double correction = std::sqrt(1 - std::pow(0.999, 2001)) / (1 - std::pow(0.9, 2001));
  for (int i = 0; i < 4; ++i) {
    const std::vector<float> m = Values(*history[i]);
    const std::vector<float> v = Values(*history[i + 4]);
    const std::vector<float> w = Values(*params[i]);
    for (size_t j = 0; j < w.size(); ++j) {
      // m and v are read after the step, since Adam updates them before it moves the weights.
      const double step = 0.001 * correction * m[j] / (std::sqrt(v[j]) + 1e-8);
      ASSERT_NEAR(w0[i][j] - w[j], step, 1e-7) << "param " << i << " value " << j;
    }
  }
  // After a restore the data starts again from the first record.
  EXPECT_EQ(solver->net()->blob_by_name("label")->cpu_data()[1], 1.0f);
}

TEST(CaffeSolverTest, SgdStepsWithMomentum) {
  ScratchDir dir;
  SolverParameter param = ReferenceSolver();
  // Same network and data, switched to SGD with lr 0.1 and momentum 0.5.
  param.set_type("SGD");
  param.set_base_lr(0.1f);
  param.set_momentum(0.5f);
  std::unique_ptr<Solver<float>> solver = MakeSolver(param);
  const std::vector<Blob<float>*>& params = solver->net()->learnable_params();
  const std::vector<float> w0 = Values(*params[3]);
  solver->Step(1);
  const std::vector<float> w1 = Values(*params[3]);
  const std::vector<float> g1 = Values(*static_cast<SGDSolver<float>*>(solver.get())->history()[3]);
  // The first step moves by lr * gradient, and the history keeps it.
  EXPECT_NEAR(w0[0] - w1[0], g1[0], 1e-9);
  solver->Step(1);
  const std::vector<float> h2 = Values(*static_cast<SGDSolver<float>*>(solver.get())->history()[3]);
  // The second move is h2 = lr*g2 + 0.5*h1.
  EXPECT_NEAR(w1[0] - Values(*params[3])[0], h2[0], 1e-9);
  EXPECT_NE(h2[0], 0.5f * g1[0]);  // a new gradient joined the momentum
}

TEST(CaffeSolverTest, SnapshotsCarryCaffesNamesAndContent) {
  ScratchDir dir;
  SolverParameter param = ReferenceSolver();
  param.set_max_iter(30);
  param.set_snapshot(20);
  param.set_snapshot_prefix("snapshots/short");
  // max_iter 30 with a snapshot every 20.
  MakeSolver(param)->Solve();
  // One snapshot at 20 and, as 30 is not a multiple of 20, one at the end.
  // Nothing else stays beside the reference files ("tiny_..."): neither
  // the write probe nor a temporary file.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("snapshots")) {
    const std::string name = entry.path().filename().string();
    // rfind(..., 0) == 0 tests for the prefix, so only files other than the reference files are
    // kept.
    if (name.rfind("tiny_", 0) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"short_iter_20.caffemodel", "short_iter_20.solverstate",
                                      "short_iter_30.caffemodel", "short_iter_30.solverstate"}));

  SolverState state;
  ReadProtoFromBinaryFileOrDie("snapshots/short_iter_30.solverstate", &state);
  EXPECT_EQ(state.iter(), 30);
  EXPECT_EQ(state.learned_net(), "snapshots/short_iter_30.caffemodel");
  // current_step is written even though plain SGD and Adam never change it from zero.
  EXPECT_TRUE(state.has_current_step());
  EXPECT_EQ(state.history_size(), 8);
  // History 4 is v for parameter 0, which has the 84 x 120 shape of layer 1's first blob.
  EXPECT_EQ(state.history(4).shape().dim(1), 120);

  NetParameter model;
  ReadProtoFromBinaryFileOrDie("snapshots/short_iter_30.caffemodel", &model);
  ASSERT_EQ(model.layer_size(), 5);
  for (const LayerParameter& layer : model.layer()) {
    EXPECT_TRUE(layer.has_phase());
    EXPECT_EQ(layer.phase(), TRAIN);
    // No gradients are stored in the model.
    for (const BlobProto& blob : layer.blobs()) EXPECT_EQ(blob.diff_size(), 0);
  }
  EXPECT_EQ(model.layer(0).data_param().source(), "data/tiny_lmdb");
  ASSERT_EQ(model.layer(4).loss_weight_size(), 1);
  EXPECT_EQ(model.layer(4).loss_weight(0), 1.0f);
  EXPECT_EQ(model.layer(1).blobs(0).data_size(), 84 * 120);
}

TEST(CaffeSolverTest, TheSeedFixesInitialWeightsAndTheProcessGenerator) {
  ScratchDir dir;
  SolverParameter param = ReferenceSolver();
  // Building a second solver with the same seed must give the same weights and leave the process
  // generator in the same state, so the next draw repeats.
  const std::vector<float> first = Values(*MakeSolver(param)->net()->learnable_params()[0]);
  const unsigned int after_first = (*caffe_rng())();
  const std::vector<float> second = Values(*MakeSolver(param)->net()->learnable_params()[0]);
  EXPECT_EQ(first, second);
  EXPECT_EQ((*caffe_rng())(), after_first);
  double sum = 0, sum_sq = 0;
  for (const float w : first) {
    sum += w;
    sum_sq += double(w) * w;
  }
  // The initial weights have a mean near 0 and an RMS near 0.01.
  EXPECT_NEAR(sum / first.size(), 0, 0.001);
  EXPECT_NEAR(std::sqrt(sum_sq / first.size()), 0.01, 0.001);
  param.set_random_seed(43);
  EXPECT_NE(Values(*MakeSolver(param)->net()->learnable_params()[0]), first);

  // The shuffle draws from the same generator: a permutation, repeatable.
  std::vector<int> a(100), b(100);
  for (int i = 0; i < 100; ++i) a[i] = b[i] = i;
  Caffe::set_random_seed(5);
  // Called without a generator, shuffle uses the process generator, and gives the same order as
  // the explicit one after the same seed.
  shuffle(a.begin(), a.end());
  Caffe::set_random_seed(5);
  shuffle(b.begin(), b.end(), static_cast<rng_t*>(Caffe::Get().rng_stream().generator()));
  EXPECT_EQ(a, b);
  // Sorting gives 0..99 back, so the shuffle is a permutation.
  std::vector<int> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(sorted[i], i);
}

TEST(CaffeSolverDeathTest, BadParametersAndStatesAreRefused) {
  ScratchDir dir;
  SolverParameter param = ReferenceSolver();
  param.set_type("AdaGrad");
  // Each case runs in a child process that must exit with code 1; parentheses are escaped because
  // the message is a regular expression.
  EXPECT_EXIT(MakeSolver(param), ExitedWithCode(1),
              "unknown solver type 'AdaGrad' \\(known types: Adam, SGD\\)");
  param = ReferenceSolver();
  param.set_lr_policy("step");
  EXPECT_EXIT(MakeSolver(param), ExitedWithCode(1), "unknown learning rate policy 'step'");
  param = ReferenceSolver();
  param.set_snapshot_prefix("no_such_dir/tiny");
  EXPECT_EXIT(MakeSolver(param), ExitedWithCode(1),
              "cannot write snapshots with prefix 'no_such_dir/tiny'");

  std::unique_ptr<Solver<float>> solver = MakeSolver(ReferenceSolver());
  const std::string state = testing::ReadFile("snapshots/tiny_iter_2000.solverstate");
  // Dropping the last 100 bytes makes parsing fail.
  WriteFile("cut.solverstate", state.substr(0, state.size() - 100));
  EXPECT_EXIT(solver->Restore("cut.solverstate"), ExitedWithCode(1),
              "cannot parse 'cut.solverstate' as a binary caffe.SolverState");
  WriteFile("empty.solverstate", "");
  // An empty file parses to a state with zero history blobs and iteration 0, so the count check
  // catches it.
  EXPECT_EXIT(solver->Restore("empty.solverstate"), ExitedWithCode(1),
              "'empty.solverstate' holds 0 history blobs but this Adam solver keeps 8");
  // With the model moved, the history checks pass and loading the named model fails.
  std::filesystem::rename("snapshots/tiny_iter_2000.caffemodel", "moved.caffemodel");
  EXPECT_EXIT(solver->Restore("snapshots/tiny_iter_2000.solverstate"), ExitedWithCode(1),
              "cannot open 'snapshots/tiny_iter_2000.caffemodel'");
  SolverState wrong;
  ReadProtoFromBinaryFileOrDie("snapshots/tiny_iter_2000.solverstate", &wrong);
  // One value fewer in blob 5 keeps its shape of 84 but breaks the value count.
  wrong.mutable_history(5)->mutable_data()->RemoveLast();
  WriteProtoToBinaryFile(wrong, "wrong.solverstate");
  EXPECT_EXIT(
      solver->Restore("wrong.solverstate"), ExitedWithCode(1),
      "'wrong.solverstate': history blob 5 does not fit the parameter of shape 84 \\(84\\)");
}

}  // namespace
}  // namespace caffe
