// Runs the built `caffe` tool in a scratch copy of the reference files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "caffe/caffe.hpp"
#include "caffe/util/db.hpp"
#include "scratch_dir.hpp"

namespace caffe {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

struct ToolRun {
  int status;
  std::string errors;  // standard error
};

// Builds argv from the launcher, the tool path and then `args`, forks, and in the child sends
// standard error to tool.err and standard output to /dev/null before exec. The parent waits, then
// returns the exit status with the text of tool.err.
ToolRun RunCaffe(const std::vector<std::string>& args) {
  std::vector<std::string> copies = {CAFFE_TOOL_LAUNCHER};
  copies.push_back(CAFFE_TOOL_PATH);
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the buffers of `copies`, so `copies` must stay alive and unchanged until
  // execv. Non-const data() yields the char* that execv takes.
  for (std::string& arg : copies) argv.push_back(arg.data());
  // execv reads arguments up to a null pointer.
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The path is relative to the current directory, and O_TRUNC empties the file, so each run's
    // file holds only that run's messages.
    const int err = open("tool.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = open("/dev/null", O_WRONLY);
    dup2(err, STDERR_FILENO);
    dup2(out, STDOUT_FILENO);
    // execv returns only on failure. _exit(127) then ends the forked copy without running exit
    // handlers or destructors of the test process.
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  // A child killed by a signal reports 128. The tests expect only 0 or 1, so such a run fails
  // every status check.
  const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128;
  return ToolRun{status, ReadFile("tool.err")};
}

// Share of the 5000 records that the deploy network classifies correctly
// with the given weights.
double Accuracy(const std::string& weights) {
  // The network is built in TEST phase and takes the trained weights from `weights`. Each record's
  // float_data is copied straight into the first input blob.
  Net<float> net("deploy.prototxt", TEST);
  net.CopyTrainedLayersFrom(weights);
  std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
  db->Open("data/tiny_lmdb", db::READ);
  std::unique_ptr<db::Cursor> cursor(db->NewCursor());
  int correct = 0, total = 0;
  Datum datum;
  // `total` grows in the loop step, so it counts every record the cursor visits.
  for (; cursor->valid(); cursor->Next(), ++total) {
    datum.ParseFromString(cursor->value());
    std::copy(datum.float_data().begin(), datum.float_data().end(),
              net.input_blobs()[0]->mutable_cpu_data());
    const float prob = net.Forward()[0]->cpu_data()[0];
    // Adds 1 when prediction and label agree. For example, prob 0.8 with label 1 gives true ==
    // true and adds 1, while prob 0.3 with label 1 adds 0.
    correct += (prob > 0.5f) == (datum.label() == 1);
  }
  return double(correct) / total;
}

// Concatenates every blob of every layer in file order. Two models therefore compare element by
// element only when their layers and blobs come in the same order.
std::vector<float> AllWeights(const std::string& model_file) {
  NetParameter model;
  ReadProtoFromBinaryFileOrDie(model_file, &model);
  std::vector<float> weights;
  for (const LayerParameter& layer : model.layer()) {
    for (const BlobProto& blob : layer.blobs()) {
      weights.insert(weights.end(), blob.data().begin(), blob.data().end());
    }
  }
  return weights;
}

TEST(CaffeToolTest, TrainsFromScratchAsCaffeDoes) {
  ScratchDir dir;
  // The shipped snapshots move aside to serve as the reference, leaving an empty snapshots
  // directory. The count of 2 below then covers only this run's files.
  std::filesystem::rename("snapshots", "reference");
  std::filesystem::create_directory("snapshots");
  const ToolRun run = RunCaffe({"train", "--solver=solver_2000.prototxt"});
  ASSERT_EQ(run.status, 0) << run.errors;
  // The first batch before any update, and one more forward pass after the
  // last update.
  EXPECT_THAT(run.errors, HasSubstr("Iteration 0, loss = 0.693164\n"));
  // The regex takes any further digits after the six decimals that are fixed.
  EXPECT_THAT(run.errors, ContainsRegex("Iteration 2000, loss = 0\\.009769[0-9]*\n"));
  ASSERT_TRUE(std::filesystem::exists("snapshots/tiny_iter_2000.caffemodel"));
  ASSERT_TRUE(std::filesystem::exists("snapshots/tiny_iter_2000.solverstate"));
  // Exactly the model and the state of iteration 2000 are written, with no snapshot in between.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("snapshots"),
                          std::filesystem::directory_iterator()),
            2);
  EXPECT_GE(Accuracy("snapshots/tiny_iter_2000.caffemodel"), 0.99);
  // Same seed, data and arithmetic as Caffe: the same weights, up to
  // rounding in a different order of summation.
  const std::vector<float> ours = AllWeights("snapshots/tiny_iter_2000.caffemodel");
  const std::vector<float> reference = AllWeights("reference/tiny_iter_2000.caffemodel");
  ASSERT_EQ(ours.size(), reference.size());
  // The assertion stops at the first weight out of tolerance, and `i` names its index.
  for (size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ours[i], reference[i], 1e-4) << i;
}

TEST(CaffeToolTest, ResumesFromCaffesSolverState) {
  ScratchDir dir;
  std::string solver = ReadFile("solver_2000.prototxt");
  // The length 14 is that of "max_iter: 2000". If that text is absent, find returns npos and
  // replace throws std::out_of_range, which fails the test.
  solver.replace(solver.find("max_iter: 2000"), 14, "max_iter: 4000");
  solver.replace(solver.find("snapshot: 2000"), 14, "snapshot: 4000");
  WriteFile("solver_4000.prototxt", solver);
  const ToolRun run = RunCaffe({"train", "--solver=solver_4000.prototxt",
                                "--snapshot=snapshots/tiny_iter_2000.solverstate"});
  ASSERT_EQ(run.status, 0) << run.errors;
  // Restored weights on the first batch (the data starts over), then the
  // iterations up to 4000.
  EXPECT_THAT(run.errors, HasSubstr("Iteration 2000, loss = 0.0234394\n"));
  EXPECT_THAT(run.errors, HasSubstr("Iteration 4000, loss = "));
  // The absence of an "Iteration 0" line shows that counting resumed at 2000 instead of starting
  // over.
  EXPECT_THAT(run.errors, Not(HasSubstr("Iteration 0,")));
  SolverState state;
  ReadProtoFromBinaryFileOrDie("snapshots/tiny_iter_4000.solverstate", &state);
  EXPECT_EQ(state.iter(), 4000);
  EXPECT_EQ(state.learned_net(), "snapshots/tiny_iter_4000.caffemodel");
  EXPECT_EQ(state.history_size(), 8);
  EXPECT_GE(Accuracy("snapshots/tiny_iter_4000.caffemodel"), 0.99);
}

TEST(CaffeToolTest, FinetunesFromWeights) {
  ScratchDir dir;
  std::string solver = ReadFile("solver_2000.prototxt");
  solver.replace(solver.find("max_iter: 2000"), 14, "max_iter: 10");
  // The length 13 is that of "display: 2000". Displaying every 5 iterations makes the "Iteration
  // 5" line below appear.
  solver.replace(solver.find("display: 2000"), 13, "display: 5");
  WriteFile("short.prototxt", solver);
  const ToolRun run = RunCaffe(
      {"train", "-solver", "short.prototxt", "--weights", "snapshots/tiny_iter_2000.caffemodel"});
  ASSERT_EQ(run.status, 0) << run.errors;
  // This is the same loss the resumed run logs at 2000, since both runs start from the
  // 2000-iteration weights on the first batch.
  EXPECT_THAT(run.errors, HasSubstr("Iteration 0, loss = 0.0234394\n"));
  EXPECT_THAT(run.errors, HasSubstr("Iteration 5, loss = "));
  EXPECT_TRUE(std::filesystem::exists("snapshots/tiny_iter_10.caffemodel"));
}

TEST(CaffeToolTest, BadFilesEndWithAMessageNamingThem) {
  ScratchDir dir;
  const std::string model = ReadFile("snapshots/tiny_iter_2000.caffemodel");
  // Drops the last 7 bytes, so the model can be read but not parsed.
  WriteFile("truncated.caffemodel", model.substr(0, model.size() - 7));
  WriteFile("garbage.solverstate", "\x12\x34 this is not a solver state");
  WriteFile("typo.prototxt", ReadFile("solver_2000.prototxt") + "snapshot_prefx: \"x\"\n");
  std::string net = ReadFile("train.prototxt");
  net.replace(net.find("\"ReLU\""), 6, "\"ReLu\"");
  WriteFile("unknown_layer.prototxt", net);
  std::string solver = ReadFile("solver_2000.prototxt");
  // The length 14 is that of "train.prototxt", so the solver points to the net with the misspelt
  // layer type.
  solver.replace(solver.find("train.prototxt"), 14, "unknown_layer.prototxt");
  WriteFile("unknown_layer_solver.prototxt", solver);
  solver = ReadFile("solver_2000.prototxt");
  solver.replace(solver.find("solver_mode: CPU"), 16, "solver_mode: GPU");
  WriteFile("gpu.prototxt", solver);

  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"train", "--solver=solver_2000.prototxt", "--weights=truncated.caffemodel"},
       "caffe: error: cannot parse 'truncated.caffemodel' as a binary caffe.NetParameter"},
      {{"train", "--solver=solver_2000.prototxt", "--snapshot=garbage.solverstate"},
       "caffe: error: cannot parse 'garbage.solverstate' as a binary caffe.SolverState"},
      {{"train", "--solver=solver_2000.prototxt", "--snapshot=missing.solverstate"},
       "caffe: error: cannot open 'missing.solverstate': No such file or directory"},
      {{"train", "--solver=typo.prototxt"},
       "caffe: error: cannot parse 'typo.prototxt' as a text caffe.SolverParameter: line 13"},
      {{"train", "--solver=unknown_layer_solver.prototxt"},
       "caffe: error: layer 'relu1' has unknown layer type 'ReLu'"},
      {{"train", "--solver=missing.prototxt"}, "caffe: error: cannot open 'missing.prototxt'"},
      {{"train", "--solver=gpu.prototxt"}, "'gpu.prototxt' asks for solver_mode GPU"},
      {{"train", "--solver=solver_2000.prototxt", "--snapshot=a", "--weights=b"},
       "--snapshot to resume training or --weights to finetune, not both"},
      {{"train"}, "train needs a solver description"},
      {{"train", "--solver=solver_2000.prototxt", "--gpu=0"}, "unknown flag --gpu"},
      {{"test", "--solver=solver_2000.prototxt"}, "unknown command 'test'"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunCaffe(c.args);
    // Each case is labelled by its last argument, which tells failing cases apart.
    EXPECT_EQ(run.status, 1) << c.args.back();
    EXPECT_THAT(run.errors, HasSubstr(c.message)) << c.args.back();
  }
  // Nothing was written by the failed runs.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("snapshots"),
                          std::filesystem::directory_iterator()),
            2);

  // Removed only after the loop so that this otherwise valid solver can fail only on the missing
  // database.
  std::filesystem::remove_all("data/tiny_lmdb");
  const ToolRun run = RunCaffe({"train", "--solver=solver_2000.prototxt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.errors,
              HasSubstr("cannot open LMDB 'data/tiny_lmdb': No such file or directory"));
}

}  // namespace
}  // namespace caffe
