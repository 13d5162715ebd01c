// Readers of network and solver descriptions that bring older forms up to
// date: a network's input fields become an "Input" layer, a solver's
// solver_type enum becomes its type string.
#ifndef CAFFE_UTIL_UPGRADE_PROTO_HPP_
#define CAFFE_UTIL_UPGRADE_PROTO_HPP_

#include <string>

#include "caffe/proto/caffe.pb.h"

namespace caffe {

// True when the network uses a form older than the current one.
bool NetNeedsUpgrade(const NetParameter& net_param);

// Upgrades in place; param_file only names the file in messages. A network
// in the pre-1.0 "layers" form cannot be upgraded and ends the process.
bool UpgradeNetAsNeeded(const std::string& param_file, NetParameter* param);

bool NetNeedsInputUpgrade(const NetParameter& net_param);
// Turns the input / input_shape / input_dim fields into a first "Input"
// layer named "input".
void UpgradeNetInput(NetParameter* net_param);

void ReadNetParamsFromTextFileOrDie(const std::string& param_file, NetParameter* param);
void ReadNetParamsFromBinaryFileOrDie(const std::string& param_file, NetParameter* param);

bool SolverNeedsTypeUpgrade(const SolverParameter& solver_param);
bool UpgradeSolverType(SolverParameter* solver_param);
bool UpgradeSolverAsNeeded(const std::string& param_file, SolverParameter* param);

void ReadSolverParamsFromTextFileOrDie(const std::string& param_file, SolverParameter* param);

}  // namespace caffe

#endif  // CAFFE_UTIL_UPGRADE_PROTO_HPP_
