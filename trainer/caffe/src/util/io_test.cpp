/*
 * Tests the message-file helpers and the upgrade of older descriptions. The helper tests check
 * that writes replace a file whole and leave no temporary file, that the plain readers report bad
 * files and return false, and that the OrDie readers exit with a message naming the file and the
 * fault. The upgrade tests check that net-level input fields become a leading Input layer and that
 * the old solver_type enum becomes the type name.
 */
#include "caffe/util/io.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "caffe/util/upgrade_proto.hpp"
#include "files/atomic_file.h"
#include "scratch_dir.hpp"

namespace caffe {
namespace {

using ::testing::ExitedWithCode;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

TEST(CaffeProtoFilesTest, WritesReplaceTheFileInOneStep) {
  ScratchDir dir;
  SolverState state;
  state.set_iter(12);
  state.set_learned_net("x.caffemodel");
  // The old content is longer than the new, so an exact match below proves no stale tail remains.
  WriteFile("state", "old content that is longer than the new one");
  WriteProtoToBinaryFile(state, "state");
  EXPECT_EQ(ReadFile("state"), state.SerializeAsString());
  // After the commit, no pending temporary file from the atomic writer may be left in the
  // directory.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    EXPECT_FALSE(kelmo::is_pending_file(entry.path().filename().string())) << entry.path();
  }
  SolverState read;
  ASSERT_TRUE(ReadProtoFromBinaryFile("state", &read));
  EXPECT_EQ(read.iter(), 12);

  WriteProtoToTextFile(state, "state.prototxt");
  SolverState from_text;
  ReadProtoFromTextFileOrDie("state.prototxt", &from_text);
  EXPECT_EQ(from_text.learned_net(), "x.caffemodel");
}

// Covers three failure kinds: a file that does not exist, bytes that do not parse as binary, and a
// misspelt field name in text.
TEST(CaffeProtoFilesTest, ReadersReportBadFilesWithoutDying) {
  ScratchDir dir;
  NetParameter net;
  EXPECT_FALSE(ReadProtoFromBinaryFile("missing.caffemodel", &net));
  WriteFile("garbage", "\xff\xff\xff\xff garbage");
  EXPECT_FALSE(ReadProtoFromBinaryFile("garbage", &net));
  WriteFile("bad.prototxt", "name: \"x\"\nlayer { nmae: \"y\" }\n");
  EXPECT_FALSE(ReadProtoFromTextFile("bad.prototxt", &net));
}

TEST(CaffeProtoFilesDeathTest, OrDieReadersNameTheFileAndTheFault) {
  ScratchDir dir;
  NetParameter net;
  SolverParameter solver;
  EXPECT_EXIT(ReadNetParamsFromTextFileOrDie("missing.prototxt", &net), ExitedWithCode(1),
              "cannot open 'missing.prototxt': No such file or directory");
  WriteFile("typo.prototxt", "name: \"x\"\nlayer {\n  nmae: \"y\"\n}\n");
  // The typo sits on the third line, and the reported line is 1-based. The column is matched
  // loosely with a regex.
  EXPECT_EXIT(ReadNetParamsFromTextFileOrDie("typo.prototxt", &net), ExitedWithCode(1),
              "'typo.prototxt' as a text caffe.NetParameter: line 3, column [0-9]+: "
              "Message type .caffe.LayerParameter. has no field named .nmae.");
  WriteFile("typo_solver.prototxt", "base_lr: 0.1\nmax_itr: 5\n");
  EXPECT_EXIT(ReadSolverParamsFromTextFileOrDie("typo_solver.prototxt", &solver), ExitedWithCode(1),
              "typo_solver.prototxt.*line 2.*max_itr");
  // Half of a real snapshot model makes a truncated binary message.
  const std::string model = ReadFile("snapshots/tiny_iter_2000.caffemodel");
  WriteFile("truncated.caffemodel", model.substr(0, model.size() / 2));
  EXPECT_EXIT(ReadNetParamsFromBinaryFileOrDie("truncated.caffemodel", &net), ExitedWithCode(1),
              "cannot parse 'truncated.caffemodel' as a binary caffe.NetParameter");
  // A directory path is rejected while the file is read, before any parse is tried.
  EXPECT_EXIT(ReadNetParamsFromBinaryFileOrDie("snapshots", &net), ExitedWithCode(1),
              "'snapshots': it is a directory");
}

TEST(CaffeUpgradeTest, InputFieldsBecomeAnInputLayer) {
  NetParameter net;
  net.add_input("data");
  // Four input_dim values describe the single input "data" as the shape 1×1×1×120.
  for (const int dim : {1, 1, 1, 120}) net.add_input_dim(dim);
  LayerParameter* layer = net.add_layer();
  layer->set_name("fc1");
  ASSERT_TRUE(NetNeedsUpgrade(net));
  // The upgrade appends the Input layer and then moves it to index 0, so fc1 moves to index 1.
  ASSERT_TRUE(UpgradeNetAsNeeded("net", &net));
  ASSERT_EQ(net.layer_size(), 2);
  EXPECT_EQ(net.layer(0).type(), "Input");
  EXPECT_EQ(net.layer(0).top(0), "data");
  EXPECT_EQ(net.layer(0).input_param().shape(0).dim(3), 120);
  EXPECT_EQ(net.layer(1).name(), "fc1");
  EXPECT_EQ(net.input_size(), 0);
}

TEST(CaffeUpgradeTest, SolverTypeEnumBecomesTheTypeName) {
  SolverParameter solver;
  solver.set_solver_type(SolverParameter_SolverType_ADAM);
  ASSERT_TRUE(UpgradeSolverAsNeeded("solver", &solver));
  EXPECT_EQ(solver.type(), "Adam");
  EXPECT_FALSE(solver.has_solver_type());
}

}  // namespace
}  // namespace caffe
