#include "model/net_descriptions.h"

#include "base/console.h"
#include "base/device_paths.h"
#include "base/error.h"
#include "files/atomic_file.h"

namespace kelmo {
namespace {

constexpr char kDeployName[] = "kelmo_fc_deploy.prototxt";

constexpr char kNetName[] = "\nname: \"fc\"\n";

// The hidden and output layers, shared by both networks.
constexpr char kInnerLayers[] = R"(layer{
  name: "fc1"
  type: "InnerProduct"
  bottom: "data"
  top: "fc1"
  inner_product_param{
    num_output: 84
    weight_filler{
      type: "gaussian"
      std: 0.01
    }
    bias_filler{
      type: "constant"
      value: 0.01
    }
  }
}
layer{
  name: "relu1"
  type: "ReLU"
  bottom: "fc1"
  top: "fc1"
}
layer{
  name: "out"
  type: "InnerProduct"
  bottom: "fc1"
  top: "out"
  inner_product_param{
    num_output: 1
    weight_filler{
      type: "gaussian"
      std: 0.01
    }
    bias_filler{
      type: "constant"
      value: 0.01
    }
  }
}
)";

// Each description is replaced whole: one cut short by a full disk or a
// kill would be read by the training that follows. One that cannot be
// written keeps its old content and is named; the others are still
// written, so that a lasting refusal of one file does not stop every run.
void write_text_file(const std::string& path, const std::string& text) {
  if (!replace_file_contents(path, text)) {
    print_line(errno_message("cannot write network description", path));
  }
}

}  // namespace

std::string training_net_description(const std::string& root_dir, const std::string& lmdb_dir) {
  std::string text = kNetName;
  text +=
      "layer{\n"
      "  name: \"data\"\n"
      "  type: \"Data\"\n"
      "  top: \"data\"\n"
      "  top: \"label\" \n"
      "  data_param{\n"
      "    source: \"" +
      root_dir + lmdb_dir +
      "\"\n"
      "    batch_size: 64\n"
      "    backend: LMDB\n"
      "  }\n"
      "}\n";
  text += kInnerLayers;
  text +=
      "layer{\n"
      "  name: \"loss\"\n"
      "  type: \"SigmoidCrossEntropyLoss\"\n"
      "  top: \"loss\"\n"
      "  bottom: \"out\"\n"
      "  bottom: \"label\"\n"
      "}\n";
  return text;
}

// The text, comment lines included, is kept byte for byte as earlier
// releases wrote it, so a solver file already on a device compares equal
// to a fresh one. Two of those comments are stale and stay so: "Display
// every 100 iterations" stands above `display: 2000`, and "the cited
// paper above" names no paper.
std::string solver_description(const std::string& root_dir, const std::string& train_name,
                               const std::string& max_iter, const std::string& ckpt_dir,
                               const std::string& ckpt_prefix) {
  return "net: \"" + root_dir + train_name +
         "\"\n"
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
         "snapshot: " +
         max_iter +
         "\n"
         "\n"
         "# solver mode: CPU or GPU\n"
         "type: \"Adam\"\n"
         "solver_mode: CPU\n"
         "snapshot_prefix: \"" +
         root_dir + ckpt_dir + ckpt_prefix +
         "\"\n"
         "max_iter: " +
         max_iter;
}

std::string deploy_net_description() {
  std::string text = kNetName;
  text +=
      "layer{\n"
      "  name: \"data\"\n"
      "  type: \"Input\"\n"
      "  top: \"data\"\n"
      "  input_param{\n"
      "    shape: {dim: 1 dim: 1 dim: 1 dim: 120}\n"
      "  }  \n"
      "}\n";
  text += kInnerLayers;
  text +=
      "layer{\n"
      "  name: \"prob\"\n"
      "  type: \"Sigmoid\"\n"
      "  bottom: \"out\"\n"
      "  top: \"prob\"\n"
      "}\n";
  return text;
}

void write_net_descriptions(const Settings& settings, const std::string& fixed_root) {
  const std::string& root_dir = settings.at("ROOT_DIR");
  const std::string& train_name = settings.at("TRAIN_PROTOTXT_NAME");
  const std::string& solver_name = settings.at("SOLVER_PROTOTXT_NAME");
  const std::string& lmdb_dir = settings.at("LMDB_DIR");
  const std::string& max_iter = settings.at("MAX_ITER");
  const std::string& ckpt_dir = settings.at("CKPT_DIR");
  const std::string& ckpt_prefix = settings.at("CKPT_PREFIX");

  write_text_file(fixed_root + train_name, training_net_description(root_dir, lmdb_dir));
  write_text_file(root_dir + solver_name,
                  solver_description(root_dir, train_name, max_iter, ckpt_dir, ckpt_prefix));
  write_text_file(root_dir + kDeployName, deploy_net_description());
}

void write_net_descriptions() {
  write_net_descriptions(load_settings(), device_paths::fixed_root());
}

}  // namespace kelmo
