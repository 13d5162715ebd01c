#include "model/net_descriptions.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace kelmo {
namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;

constexpr char kHiddenAndOutput[] =
    "layer{\n  name: \"fc1\"\n  type: \"InnerProduct\"\n  bottom: \"data\"\n  top: \"fc1\"\n"
    "  inner_product_param{\n    num_output: 84\n    weight_filler{\n      type: \"gaussian\"\n"
    "      std: 0.01\n    }\n    bias_filler{\n      type: \"constant\"\n      value: 0.01\n"
    "    }\n  }\n}\n"
    "layer{\n  name: \"relu1\"\n  type: \"ReLU\"\n  bottom: \"fc1\"\n  top: \"fc1\"\n}\n"
    "layer{\n  name: \"out\"\n  type: \"InnerProduct\"\n  bottom: \"fc1\"\n  top: \"out\"\n"
    "  inner_product_param{\n    num_output: 1\n    weight_filler{\n      type: \"gaussian\"\n"
    "      std: 0.01\n    }\n    bias_filler{\n      type: \"constant\"\n      value: 0.01\n"
    "    }\n  }\n}\n";

TEST(NetDescriptionsTest, TrainingNetworkText) {
  EXPECT_EQ(training_net_description("/data/training/kelmo/", "lmdb"),
            std::string("\nname: \"fc\"\n"
                        "layer{\n  name: \"data\"\n  type: \"Data\"\n  top: \"data\"\n"
                        "  top: \"label\" \n  data_param{\n"
                        "    source: \"/data/training/kelmo/lmdb\"\n"
                        "    batch_size: 64\n    backend: LMDB\n  }\n}\n") +
                kHiddenAndOutput +
                "layer{\n  name: \"loss\"\n  type: \"SigmoidCrossEntropyLoss\"\n"
                "  top: \"loss\"\n  bottom: \"out\"\n  bottom: \"label\"\n}\n");
}

TEST(NetDescriptionsTest, DeployNetworkText) {
  EXPECT_EQ(deploy_net_description(),
            std::string("\nname: \"fc\"\n"
                        "layer{\n  name: \"data\"\n  type: \"Input\"\n  top: \"data\"\n"
                        "  input_param{\n    shape: {dim: 1 dim: 1 dim: 1 dim: 120}\n  }  \n}\n") +
                kHiddenAndOutput +
                "layer{\n  name: \"prob\"\n  type: \"Sigmoid\"\n  bottom: \"out\"\n"
                "  top: \"prob\"\n}\n");
}

TEST(NetDescriptionsTest, SolverText) {
  EXPECT_EQ(solver_description("/r", "train.prototxt", "20000", "ckpt/", "fc"),
            "net: \"/rtrain.prototxt\"\n"
            "\n"
            "# 100775 // 100\n"
            "# test_iter: 1007\n"
            "# Carry out testing every 500 training iterations.\n"
            "# test_interval: 500\n"
            "# All parameters are from the cited paper above\n"
            "base_lr: 0.001\n"
            "momentum: 0.9\n"
            "momentum2: 0.999\n"
            "# since Adam dynamically changes the learning rate, we set the base learning\n"
            "# rate to a fixed value\n"
            "lr_policy: \"fixed\"\n"
            "# Display every 100 iterations\n"
            "display: 2000\n"
            "# snapshot intermediate results\n"
            "snapshot: 20000\n"
            "\n"
            "# solver mode: CPU or GPU\n"
            "type: \"Adam\"\n"
            "solver_mode: CPU\n"
            "snapshot_prefix: \"/rckpt/fc\"\n"
            "max_iter: 20000");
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
  EXPECT_THROW(write_net_descriptions(partial, other.path()), MissingSettingError);
  EXPECT_FALSE(file_exists(other / "train.prototxt"));
}

}  // namespace
}  // namespace kelmo
