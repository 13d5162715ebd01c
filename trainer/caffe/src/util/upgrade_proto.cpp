/*
 * Brings parsed net and solver descriptions to their current form. Net-level input, input_shape
 * and input_dim fields become an Input layer placed first, and the solver_type enum becomes the
 * type string. A net in the pre-1.0 'layers' form, inconsistent input shapes, or a solver with
 * both old and new type fields end the process with a message that names the file. The Read…OrDie
 * functions parse first and upgrade second, so every caller gets upgraded messages.
 */
#include "caffe/util/upgrade_proto.hpp"

#include "fatal.hpp"
#include "util/proto_files.hpp"

namespace caffe {

using internal::Die;

bool NetNeedsUpgrade(const NetParameter& net_param) {
  // This also reports a net in the 'layers' form, although UpgradeNetAsNeeded dies on such a net
  // rather than converting it.
  return net_param.layers_size() > 0 || NetNeedsInputUpgrade(net_param);
}

bool NetNeedsInputUpgrade(const NetParameter& net_param) {
  return net_param.input_size() > 0;
}

// Expects counts already checked by UpgradeNetAsNeeded. With dims, input i takes input_dim[4i] to
// input_dim[4i+3]; for two inputs and eight dims, the second input takes dims 4 to 7.
void UpgradeNetInput(NetParameter* net_param) {
  const bool has_shape = net_param->input_shape_size() > 0;
  const bool has_dim = net_param->input_dim_size() > 0;
  // When names are given without shapes or dims, no layer is added, and the names are still
  // cleared below.
  if (has_shape || has_dim) {
    LayerParameter* layer_param = net_param->add_layer();
    layer_param->set_name("input");
    layer_param->set_type("Input");
    InputParameter* input_param = layer_param->mutable_input_param();
    for (int i = 0; i < net_param->input_size(); ++i) {
      layer_param->add_top(net_param->input(i));
      if (has_shape) {
        input_param->add_shape()->CopyFrom(net_param->input_shape(i));
      } else {
        BlobShape* shape = input_param->add_shape();
        for (int j = i * 4; j < i * 4 + 4; ++j) shape->add_dim(net_param->input_dim(j));
      }
    }
    // The inputs come first, before every layer that reads them.
    for (int i = net_param->layer_size() - 1; i > 0; --i) {
      net_param->mutable_layer(i - 1)->Swap(net_param->mutable_layer(i));
    }
  }
  // All three fields are cleared, so NetNeedsInputUpgrade is false for the result.
  net_param->clear_input();
  net_param->clear_input_shape();
  net_param->clear_input_dim();
}

bool UpgradeNetAsNeeded(const std::string& param_file, NetParameter* param) {
  if (param->layers_size() > 0) {
    Die("'", param_file,
        "' uses the pre-1.0 'layers' form of network description, which cannot be read; "
        "describe the network with 'layer' entries");
  }
  if (!NetNeedsInputUpgrade(*param)) return true;
  const int inputs = param->input_size();
  // For 2 inputs, input_shape must have 0 or 2 entries and input_dim 0 or 8 values, and the two
  // may not both be given.
  const bool shapes_fit = param->input_shape_size() == 0 || param->input_shape_size() == inputs;
  const bool dims_fit = param->input_dim_size() == 0 || param->input_dim_size() == 4 * inputs;
  if (!shapes_fit || !dims_fit || (param->input_shape_size() > 0 && param->input_dim_size() > 0)) {
    Die("'", param_file, "' declares ", inputs,
        " inputs but gives their shapes inconsistently: use one input_shape per input or "
        "four input_dim values per input");
  }
  UpgradeNetInput(param);
  return true;
}

void ReadNetParamsFromTextFileOrDie(const std::string& param_file, NetParameter* param) {
  std::string error;
  if (!internal::ParseTextProtoFile(param_file, param, &error)) Die(error);
  // The return value is ignored because UpgradeNetAsNeeded either returns true or ends the
  // process.
  UpgradeNetAsNeeded(param_file, param);
}

void ReadNetParamsFromBinaryFileOrDie(const std::string& param_file, NetParameter* param) {
  std::string error;
  if (!internal::ParseBinaryProtoFile(param_file, param, &error)) Die(error);
  UpgradeNetAsNeeded(param_file, param);
}

bool SolverNeedsTypeUpgrade(const SolverParameter& solver_param) {
  return solver_param.has_solver_type();
}

// This returns false only when both the old enum and the new type are set; the caller turns that
// into Die.
bool UpgradeSolverType(SolverParameter* solver_param) {
  if (!solver_param->has_solver_type()) return true;
  if (solver_param->has_type()) return false;
  // "SGD" is also the result for any enum value that the switch does not list.
  const char* type = "SGD";
  switch (solver_param->solver_type()) {
    case SolverParameter_SolverType_SGD:
      type = "SGD";
      break;
    case SolverParameter_SolverType_NESTEROV:
      type = "Nesterov";
      break;
    case SolverParameter_SolverType_ADAGRAD:
      type = "AdaGrad";
      break;
    case SolverParameter_SolverType_RMSPROP:
      type = "RMSProp";
      break;
    case SolverParameter_SolverType_ADADELTA:
      type = "AdaDelta";
      break;
    case SolverParameter_SolverType_ADAM:
      type = "Adam";
      break;
  }
  solver_param->set_type(type);
  // The enum is cleared, so SolverNeedsTypeUpgrade is false after one upgrade.
  solver_param->clear_solver_type();
  return true;
}

bool UpgradeSolverAsNeeded(const std::string& param_file, SolverParameter* param) {
  if (!SolverNeedsTypeUpgrade(*param)) return true;
  if (!UpgradeSolverType(param)) {
    Die("'", param_file, "' gives both the old solver_type and the new type field; give only type");
  }
  return true;
}

void ReadSolverParamsFromTextFileOrDie(const std::string& param_file, SolverParameter* param) {
  std::string error;
  if (!internal::ParseTextProtoFile(param_file, param, &error)) Die(error);
  UpgradeSolverAsNeeded(param_file, param);
}

}  // namespace caffe
