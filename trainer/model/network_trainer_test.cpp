#include "model/network_trainer.h"

#include <gtest/gtest.h>

#include <memory>

#include <boost/filesystem.hpp>

#include "caffe/caffe.hpp"
#include "caffe/util/db.hpp"
#include "files/testing/file_call_recorder.h"
#include "files/testing/test_support.h"
#include "model/net_descriptions.h"
#include "model/trained_weights.h"
#include "model/weight_export.h"

namespace kelmo {
namespace {

using testing_support::file_exists;
using testing_support::list_files;
using testing_support::TempDir;
using testing_support::write_file;

TEST(SolverStateScanTest, NothingToResumeFromAnEmptyRoot) {
  TempDir root;
  write_file(root / "fc_iter_1.caffemodel", "w");
  EXPECT_EQ(keep_newest_solver_state(root.path()), "");
  EXPECT_EQ(list_files(root.path()), std::vector<std::string>{"fc_iter_1.caffemodel"});
}

TEST(SolverStateScanTest, KeepsTheGreatestNameInByteOrderAndDeletesTheOtherPairs) {
  TempDir root;
  for (const char* name :
       {"fc_iter_00010000.solverstate", "fc_iter_00010000.caffemodel",
        "fc_iter_00020000.solverstate", "fc_iter_00020000.caffemodel", "fc_iter_9000.solverstate",
        "fc_iter_10000.solverstate", "fc_iter_10000.caffemodel"}) {
    write_file(root / name, "x");
  }
  // "fc_iter_9" sorts after "fc_iter_1" and "fc_iter_0": byte order, not numbers.
  EXPECT_EQ(keep_newest_solver_state(root.path()), "fc_iter_9000.solverstate");
  EXPECT_EQ(list_files(root.path()), std::vector<std::string>{"fc_iter_9000.solverstate"});
}

TEST(SolverStateScanTest, OnlyTheFirstSuffixNamesTheWeightsTwin) {
  EXPECT_EQ(weights_twin("a.solverstate.solverstate"), "a.caffemodel.solverstate");
  EXPECT_EQ(weights_twin("fc_iter_5.solverstate"), "fc_iter_5.caffemodel");
  TempDir root;
  write_file(root / "b.solverstate", "x");
  write_file(root / "a.solverstate.solverstate", "x");
  write_file(root / "a.caffemodel.solverstate", "x");
  write_file(root / ".solverstate", "x");
  // ".solverstate" < "a.caffemodel.solverstate" < "a.solverstate..." < "b...".
  EXPECT_EQ(keep_newest_solver_state(root.path()), "b.solverstate");
  EXPECT_EQ(list_files(root.path()), std::vector<std::string>{"b.solverstate"});
}

TEST(SolverStateScanTest, DirectoriesCountAsEntriesToo) {
  TempDir root;
  boost::filesystem::create_directory(root / "z.solverstate");
  write_file(root / "a.solverstate", "x");
  EXPECT_EQ(keep_newest_solver_state(root.path()), "z.solverstate");
  EXPECT_FALSE(file_exists(root / "a.solverstate"));
}

// A root with the descriptions and a small dataset; the fixed root is a
// directory of its own, as on the device it is the same one.
class TrainNetworkTest : public testing::Test {
 protected:
  void SetUp() override {
    settings_.insert("ROOT_DIR", root_.path());
    settings_.insert("TRAIN_PROTOTXT_NAME", "train.prototxt");
    settings_.insert("SOLVER_PROTOTXT_NAME", "solver.prototxt");
    settings_.insert("LMDB_DIR", "lmdb");
    settings_.insert("MAX_ITER", "6");
    settings_.insert("CKPT_DIR", "ckpt/");
    settings_.insert("CKPT_PREFIX", "fc");
    write_net_descriptions(settings_, root_.path());
    std::unique_ptr<caffe::db::DB> db(caffe::db::GetDB("lmdb"));
    db->Open(root_ / "lmdb", caffe::db::NEW);
    std::unique_ptr<caffe::db::Transaction> transaction(db->NewTransaction());
    for (int i = 0; i < 8; ++i) {
      caffe::Datum datum;
      datum.set_channels(1);
      datum.set_height(1);
      datum.set_width(120);
      for (int v = 0; v < 120; ++v) datum.add_float_data(static_cast<float>(i % 2));
      datum.set_label(i % 2);
      transaction->Put(std::to_string(i) + "_s", datum.SerializeAsString());
    }
    transaction->Commit();
  }

  std::string final_name(const char* suffix) const {
    return root_ / (std::string("ckpt/fc_iter_00000006_loss_inf_") + suffix);
  }

  int restored_iteration(const std::string& state_path) {
    caffe::SolverState state;
    caffe::ReadProtoFromBinaryFileOrDie(state_path, &state);
    return state.iter();
  }

  TempDir root_;
  TempDir fixed_;
  Settings settings_;
};

TEST_F(TrainNetworkTest, LeavesTheFinalSnapshotPairUnderTheCycleNames) {
  train_network(settings_, fixed_.path());
  EXPECT_TRUE(file_exists(final_name(".caffemodel")));
  EXPECT_TRUE(file_exists(final_name(".solverstate")));
  EXPECT_EQ(restored_iteration(final_name(".solverstate")), 6);
  caffe::SolverState state;
  caffe::ReadProtoFromBinaryFileOrDie(final_name(".solverstate"), &state);
  EXPECT_EQ(state.learned_net(), final_name(".caffemodel"));
  EXPECT_EQ(list_files(root_ / "ckpt"),
            (std::vector<std::string>{"fc_iter_00000006_loss_inf_.caffemodel",
                                      "fc_iter_00000006_loss_inf_.solverstate"}));
}

TEST_F(TrainNetworkTest, ResumesFromAUsableStateInTheFixedRoot) {
  train_network(settings_, fixed_.path());
  // A state of the last iteration, laid where the trainer resumes from.
  boost::filesystem::copy_file(final_name(".solverstate"), fixed_ / "fc_iter_6.solverstate");
  testing::internal::CaptureStdout();
  train_network(settings_, fixed_.path());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(restored_iteration(final_name(".solverstate")), 6);
  EXPECT_TRUE(file_exists(final_name(".caffemodel")));
}

TEST_F(TrainNetworkTest, AnUnusableStateIsPassedOverAndTrainingStartsAfresh) {
  write_file(fixed_ / "fc_iter_3.solverstate", "\x08\x03\x12\x0a/no/such/file");
  testing::internal::CaptureStdout();
  train_network(settings_, fixed_.path());
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.rfind("not resuming from '" + (fixed_ / "fc_iter_3.solverstate") + "' (", 0), 0u)
      << output;
  EXPECT_TRUE(file_exists(final_name(".caffemodel")));
  EXPECT_TRUE(file_exists(fixed_ / "fc_iter_3.solverstate"));
}

// A whole state whose history holds a gradient of the wrong size: Caffe's
// restore would end the process on it.
TEST_F(TrainNetworkTest, AStateWithAStrayGradientIsPassedOver) {
  train_network(settings_, fixed_.path());
  caffe::SolverState state;
  caffe::ReadProtoFromBinaryFileOrDie(final_name(".solverstate"), &state);
  state.mutable_history(0)->add_diff(1.0f);
  caffe::WriteProtoToBinaryFile(state, fixed_ / "fc_iter_6.solverstate");
  testing::internal::CaptureStdout();
  train_network(settings_, fixed_.path());
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.rfind("not resuming from '" + (fixed_ / "fc_iter_6.solverstate") + "' (", 0), 0u)
      << output;
  EXPECT_TRUE(file_exists(final_name(".caffemodel")));
}

TEST_F(TrainNetworkTest, ACheckpointDirectoryThatCannotBeMadeStopsBeforeTraining) {
  settings_ = Settings();
  settings_.insert("ROOT_DIR", root_.path());
  settings_.insert("SOLVER_PROTOTXT_NAME", "solver.prototxt");
  settings_.insert("MAX_ITER", "6");
  settings_.insert("CKPT_DIR", "missing/ckpt/");
  settings_.insert("CKPT_PREFIX", "fc");
  EXPECT_THROW(train_network(settings_, fixed_.path()), TrainingError);
  settings_ = Settings();
  settings_.insert("ROOT_DIR", root_.path());
  settings_.insert("SOLVER_PROTOTXT_NAME", "absent.prototxt");
  settings_.insert("MAX_ITER", "6");
  settings_.insert("CKPT_DIR", "ckpt/");
  settings_.insert("CKPT_PREFIX", "fc");
  try {
    train_network(settings_, fixed_.path());
    ADD_FAILURE() << "no error";
  } catch (const TrainingError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read solver description '" +
                                             (root_ / "absent.prototxt") +
                                             "': No such file or directory");
  }
}

// Each snapshot file is flushed before the rename that gives it its name
// and its directory after it, through both renames: Caffe's own, and the
// one to the name the cycle looks for.
TEST_F(TrainNetworkTest, TheFinalSnapshotPairReachesTheDiskBeforeItsNames) {
  std::vector<testing_support::FileCall> calls;
  {
    testing_support::FileCallRecorder recorder(root_.path());
    train_network(settings_, fixed_.path());
    calls = recorder.calls();
  }
  EXPECT_EQ(testing_support::missing_durable_steps(calls, final_name(".caffemodel")), "");
  EXPECT_EQ(testing_support::missing_durable_steps(calls, final_name(".solverstate")), "");
}

TEST_F(TrainNetworkTest, ASnapshotThatCannotBeFlushedEndsTrainingWithItsReason) {
  EXPECT_EXIT(
      {
        testing_support::FileCallRecorder recorder(root_.path());
        // Caffe's write probe is the first file flushed in the checkpoint
        // directory, the snapshot's weights the second.
        recorder.fail(testing_support::FileOp::kFsync, 2, EIO, "ckpt/.kelmo-pending");
        train_network(settings_, fixed_.path());
      },
      testing::ExitedWithCode(1), "cannot write '[^']*caffemodel[^']*': Input/output error");
}

// The final names are given after training: a step that fails there is
// said, and the name it would have given stays absent, so the cycle
// cannot take an unflushed or missing file for the snapshot.
TEST_F(TrainNetworkTest, AFailureWhileNamingTheFinalSnapshotIsReported) {
  using testing_support::FileOp;
  struct Case {
    FileOp op;
    const char* path_part;
    unsigned nth;
    const char* said;
    const char* absent;
  };
  const Case cases[] = {
      {FileOp::kRename, "_loss_inf_.caffemodel", 1, "cannot rename", ".caffemodel"},
      // Caffe flushes the directory after its write probe and after each
      // file of the snapshot; the fourth flush follows the final rename.
      {FileOp::kFsync, "ckpt ", 4, "cannot flush", nullptr},
      // Caffe's probe and its two snapshot files go through the same
      // writer first; the fourth is the state rewritten under its name.
      {FileOp::kFsync, ".kelmo-pending", 4, "cannot write solver state", ".solverstate"},
  };
  for (const Case& c : cases) {
    boost::filesystem::remove_all(root_ / "ckpt");
    testing_support::FileCallRecorder recorder(root_.path());
    recorder.fail(c.op, c.nth, EIO, c.path_part);
    testing::internal::CaptureStdout();
    train_network(settings_, fixed_.path());
    const std::string output = testing::internal::GetCapturedStdout();
    // The line names the step, its file and the reason.
    const size_t said = output.find(c.said);
    ASSERT_NE(said, std::string::npos) << c.said << "\n" << output;
    const std::string line = output.substr(said, output.find('\n', said) - said);
    EXPECT_NE(line.find("': Input/output error"), std::string::npos) << line;
    if (c.absent != nullptr) {
      EXPECT_FALSE(file_exists(final_name(c.absent))) << c.said;
    }
  }
}

// Trainings with TRAIN_FROM_INSTALLED_MODEL: a model trained well on the
// fixture's dataset, installed, and one iteration more from it.
class InstalledModelTrainingTest : public TrainNetworkTest {
 protected:
  Settings with(const std::string& max_iter, const char* from_installed) const {
    Settings settings;
    for (const char* key : {"ROOT_DIR", "TRAIN_PROTOTXT_NAME", "SOLVER_PROTOTXT_NAME", "LMDB_DIR",
                            "CKPT_DIR", "CKPT_PREFIX"}) {
      settings.insert(key, settings_.at(key));
    }
    settings.insert("MAX_ITER", max_iter);
    if (from_installed != nullptr) settings.insert("TRAIN_FROM_INSTALLED_MODEL", from_installed);
    return settings;
  }

  // Trains one iteration with `settings` and returns the loss of the
  // weights it leaves on the whole dataset; `output` gets what was said.
  float train_one(const Settings& settings, std::string& output) {
    write_net_descriptions(settings, fixed_.path());
    testing::internal::CaptureStdout();
    train_network(settings, fixed_.path());
    output = testing::internal::GetCapturedStdout();
    return loss_of(root_ / "ckpt/fc_iter_00000001_loss_inf_.caffemodel");
  }

  float loss_of(const std::string& model) {
    caffe::Net<float> net(root_ / "train.prototxt", caffe::TRAIN);
    load_trained_weights(model, net);
    float loss = 0.0f;
    net.Forward(&loss);
    return loss;
  }

  // Trains 300 iterations and installs the result as current_best.
  float install_trained_model() {
    const Settings long_run = with("300", nullptr);
    write_net_descriptions(long_run, fixed_.path());
    train_network(long_run, fixed_.path());
    boost::filesystem::copy_file(root_ / "ckpt/fc_iter_00000300_loss_inf_.caffemodel", installed());
    return loss_of(installed());
  }

  std::string installed() const { return root_ / "current_best.caffemodel"; }
  std::string factory() const { return root_ / "init_wb.txt"; }
};

TEST_F(InstalledModelTrainingTest, StartsFromTheInstalledModelOrElseTheFactoryModel) {
  const float trained = install_trained_model();
  std::string output;
  const float from_fillers = train_one(with("1", nullptr), output);
  ASSERT_LT(trained, 0.5f * from_fillers);
  EXPECT_EQ(output, "");
  EXPECT_GT(train_one(with("1", "0"), output), 0.5f * from_fillers);
  EXPECT_EQ(output, "");

  EXPECT_LT(train_one(with("1", "1"), output), 0.5f * from_fillers);
  EXPECT_EQ(output, "training from the model '" + installed() + "'\n");

  // Before any model is installed, the factory model's weights text.
  caffe::Net<float> net(root_ / "train.prototxt", caffe::TRAIN);
  load_trained_weights(installed(), net);
  write_file(factory(), format_weights_text(1, net.learnable_params()));
  boost::filesystem::remove(installed());
  EXPECT_LT(train_one(with("1", "1"), output), 0.5f * from_fillers);
  EXPECT_EQ(output, "training from the model '" + factory() + "'\n");
}

TEST_F(InstalledModelTrainingTest, ADamagedModelIsNamedAndTrainingStartsFromTheFillers) {
  const float trained = install_trained_model();
  std::string output;
  const float from_fillers = train_one(with("1", nullptr), output);
  ASSERT_LT(trained, 0.5f * from_fillers);
  const std::string good = testing_support::read_file(installed());
  write_file(factory(), "version=1\naxis='xyzxgygzg'\n2\n84 120 1 84\n0.5\n");

  // An installed model that is damaged is not passed over for the
  // factory's, which is damaged too here: either would be named.
  for (const std::string& damaged : {good.substr(0, good.size() / 2), std::string("junk")}) {
    write_file(installed(), damaged);
    EXPECT_GT(train_one(with("1", "1"), output), 0.5f * from_fillers);
    EXPECT_EQ(
        output.rfind("training from the fillers, not from the model: '" + installed() + "'", 0), 0u)
        << output;
  }
  boost::filesystem::remove(installed());
  EXPECT_GT(train_one(with("1", "1"), output), 0.5f * from_fillers);
  EXPECT_EQ(output.rfind("training from the fillers, not from the model: '" + factory() + "'", 0),
            0u)
      << output;
  boost::filesystem::remove(factory());
  EXPECT_GT(train_one(with("1", "1"), output), 0.5f * from_fillers);
  EXPECT_NE(output.find("cannot read '" + factory() + "'"), std::string::npos) << output;
}

TEST_F(InstalledModelTrainingTest, AStateToResumeComesBeforeTheInstalledModel) {
  install_trained_model();
  const Settings settings = with("6", "1");
  write_net_descriptions(settings, fixed_.path());
  train_network(settings, fixed_.path());
  boost::filesystem::copy_file(final_name(".solverstate"), fixed_ / "fc_iter_6.solverstate");
  testing::internal::CaptureStdout();
  train_network(settings, fixed_.path());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace kelmo
