/*
 * Checks the network and solver descriptions by parsing them into Caffe messages with protobuf's
 * text format and comparing fields, not text layout. It then checks where write_net_descriptions
 * puts each file, and what happens on a missing key or an unwritable target. layer_summary reduces
 * a network to one line per layer, so layer order and wiring compare as a list. layer_named
 * records a failure and returns an empty layer rather than stopping, so later checks on a missing
 * layer fail on default values.
 */
#include "model/net_descriptions.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <vector>

#include "caffe/proto/caffe.pb.h"
#include "files/testing/test_support.h"

namespace kelmo {
namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;

// The descriptions are read by the Caffe text parser, so they are checked
// through it: the fields that make the network and the solver, not the
// layout of the text.
caffe::NetParameter parse_net(const std::string& text) {
  caffe::NetParameter net;
  // EXPECT rather than ASSERT: a parse failure is reported with the text, and the partly filled
  // message is still returned.
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &net)) << text;
  return net;
}

std::vector<std::string> layer_summary(const caffe::NetParameter& net) {
  std::vector<std::string> summary;
  for (const caffe::LayerParameter& layer : net.layer()) {
    // For example "fc1 InnerProduct < data > fc1"; a layer with no bottoms gives "< >".
    std::string line = layer.name() + " " + layer.type() + " <";
    for (const std::string& bottom : layer.bottom()) line += " " + bottom;
    line += " >";
    for (const std::string& top : layer.top()) line += " " + top;
    summary.push_back(line);
  }
  return summary;
}

const caffe::LayerParameter& layer_named(const caffe::NetParameter& net, const std::string& name) {
  for (const caffe::LayerParameter& layer : net.layer()) {
    if (layer.name() == name) return layer;
  }
  ADD_FAILURE() << "no layer " << name;
  // Keeps the returned reference valid after the failure is recorded.
  return caffe::LayerParameter::default_instance();
}

void expect_inner_product(const caffe::LayerParameter& layer, uint32_t outputs) {
  const caffe::InnerProductParameter& param = layer.inner_product_param();
  // num_output is unsigned, so `outputs` is uint32_t to compare without a sign mismatch.
  EXPECT_EQ(param.num_output(), outputs) << layer.name();
  EXPECT_EQ(param.weight_filler().type(), "gaussian") << layer.name();
  EXPECT_FLOAT_EQ(param.weight_filler().std(), 0.01f) << layer.name();
  EXPECT_EQ(param.bias_filler().type(), "constant") << layer.name();
  EXPECT_FLOAT_EQ(param.bias_filler().value(), 0.01f) << layer.name();
}

TEST(NetDescriptionsTest, TrainingAndDeployNetworksShareTheirLayers) {
  const caffe::NetParameter train =
      parse_net(training_net_description("/data/training/kelmo/", "lmdb"));
  const caffe::NetParameter deploy = parse_net(deploy_net_description());
  EXPECT_EQ(train.name(), "fc");
  EXPECT_EQ(deploy.name(), "fc");
  EXPECT_EQ(layer_summary(train),
            (std::vector<std::string>{"data Data < > data label", "fc1 InnerProduct < data > fc1",
                                      "relu1 ReLU < fc1 > fc1", "out InnerProduct < fc1 > out",
                                      "loss SigmoidCrossEntropyLoss < out label > loss"}));
  EXPECT_EQ(layer_summary(deploy),
            (std::vector<std::string>{"data Input < > data", "fc1 InnerProduct < data > fc1",
                                      "relu1 ReLU < fc1 > fc1", "out InnerProduct < fc1 > out",
                                      "prob Sigmoid < out > prob"}));

  const caffe::DataParameter& data = layer_named(train, "data").data_param();
  EXPECT_EQ(data.source(), "/data/training/kelmo/lmdb");
  EXPECT_EQ(data.batch_size(), 64u);
  EXPECT_EQ(data.backend(), caffe::DataParameter::LMDB);
  const caffe::InputParameter& input = layer_named(deploy, "data").input_param();
  ASSERT_EQ(input.shape_size(), 1);
  // The proto's dims are 64-bit and are compared as a whole list.
  EXPECT_EQ(std::vector<int64_t>(input.shape(0).dim().begin(), input.shape(0).dim().end()),
            (std::vector<int64_t>{1, 1, 1, 120}));

  expect_inner_product(layer_named(train, "fc1"), 84);
  // Only the training network's fillers are checked; the equality below carries them to the deploy
  // network.
  expect_inner_product(layer_named(train, "out"), 1);
  // Weights trained on the one network are loaded into the other.
  for (const char* name : {"fc1", "relu1", "out"}) {
    // Serialized bytes make every field of the shared layers equal, not only the fields checked
    // above.
    EXPECT_EQ(layer_named(train, name).SerializeAsString(),
              layer_named(deploy, name).SerializeAsString())
        << name;
  }
}

TEST(NetDescriptionsTest, SolverIsAdamWithOneSnapshotAtTheLimit) {
  caffe::SolverParameter solver;
  // The one max_iter string must appear as both max_iter and snapshot.
  const std::string text = solver_description("/r/", "train.prototxt", "20000", "ckpt/", "fc");
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &solver)) << text;
  EXPECT_EQ(solver.net(), "/r/train.prototxt");
  EXPECT_EQ(solver.type(), "Adam");
  EXPECT_FLOAT_EQ(solver.base_lr(), 0.001f);
  EXPECT_FLOAT_EQ(solver.momentum(), 0.9f);
  EXPECT_FLOAT_EQ(solver.momentum2(), 0.999f);
  EXPECT_EQ(solver.lr_policy(), "fixed");
  EXPECT_EQ(solver.display(), 2000);
  EXPECT_EQ(solver.max_iter(), 20000);
  EXPECT_EQ(solver.snapshot(), 20000);
  // The prefix is ROOT_DIR + CKPT_DIR + CKPT_PREFIX, joined as given: "/r/" + "ckpt/" + "fc".
  EXPECT_EQ(solver.snapshot_prefix(), "/r/ckpt/fc");
  EXPECT_EQ(solver.solver_mode(), caffe::SolverParameter::CPU);
  // test_iter and test_interval appear only in comment lines of the text, so the parser leaves
  // them unset.
  EXPECT_FALSE(solver.has_test_interval());
  EXPECT_EQ(solver.test_iter_size(), 0);
}

TEST(NetDescriptionsTest, WritesTrainingNetworkUnderFixedRoot) {
  TempDir fixed;
  TempDir root;
  Settings settings;
  settings.insert("ROOT_DIR", root.path());
  settings.insert("TRAIN_PROTOTXT_NAME", "train.prototxt");
  settings.insert("SOLVER_PROTOTXT_NAME", "solver.prototxt");
  settings.insert("LMDB_DIR", "lmdb");
  settings.insert("MAX_ITER", "20000");
  settings.insert("CKPT_DIR", "ckpt/");
  settings.insert("CKPT_PREFIX", "fc");
  write_net_descriptions(settings, fixed.path());

  // The training network goes under the fixed root and is absent from ROOT_DIR.
  EXPECT_EQ(read_file(fixed / "train.prototxt"), training_net_description(root.path(), "lmdb"));
  EXPECT_FALSE(file_exists(root / "train.prototxt"));
  EXPECT_EQ(read_file(root / "solver.prototxt"),
            solver_description(root.path(), "train.prototxt", "20000", "ckpt/", "fc"));
  EXPECT_EQ(read_file(root / "kelmo_fc_deploy.prototxt"), deploy_net_description());

  // A missing key writes nothing, rather than a part of the set.
  TempDir other;
  Settings partial;
  partial.insert("ROOT_DIR", other.path());
  partial.insert("TRAIN_PROTOTXT_NAME", "train.prototxt");
  // partial has only two keys. The lookup of SOLVER_PROTOTXT_NAME throws before any write.
  EXPECT_THROW(write_net_descriptions(partial, other.path()), MissingSettingError);
  // Not even the training file, whose keys were present, is written.
  EXPECT_FALSE(file_exists(other / "train.prototxt"));
}

// A description that cannot be written is named with its reason and the
// others are written all the same; the call returns, so the run goes on.
TEST(NetDescriptionsTest, ARefusedDescriptionLeavesTheOthersWritten) {
  TempDir root;
  Settings settings;
  settings.insert("ROOT_DIR", root.path());
  settings.insert("TRAIN_PROTOTXT_NAME", "train.prototxt");
  settings.insert("SOLVER_PROTOTXT_NAME", "solver.prototxt");
  settings.insert("LMDB_DIR", "lmdb");
  settings.insert("MAX_ITER", "20000");
  settings.insert("CKPT_DIR", "ckpt/");
  settings.insert("CKPT_PREFIX", "fc");
  // The solver's name is taken by a directory, the fixed root is missing.
  boost::filesystem::create_directory(root / "solver.prototxt");
  // This directory does not exist, so writing the training network fails with "No such file or
  // directory".
  const std::string missing_root = root / "missing/";

  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(write_net_descriptions(settings, missing_root));
  // The exact text: the training file first, then the solver, each with its path quoted and the
  // errno message.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "cannot write network description '" + missing_root +
                "train.prototxt': No such file or directory\n"
                "cannot write network description '" +
                (root / "solver.prototxt") + "': Is a directory\n");
  // The failed replacement leaves the directory in place.
  EXPECT_TRUE(boost::filesystem::is_directory(root / "solver.prototxt"));
  // The deploy network is written after both failures.
  EXPECT_EQ(read_file(root / "kelmo_fc_deploy.prototxt"), deploy_net_description());
}

}  // namespace
}  // namespace kelmo
