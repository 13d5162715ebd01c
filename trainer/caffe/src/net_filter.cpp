// Which layers of a description a network of a given state holds: the
// include and exclude rules of each layer.
#include <algorithm>

#include "caffe/net.hpp"
#include "fatal.hpp"

namespace caffe {

using internal::Die;

template <typename Dtype>
void Net<Dtype>::FilterNet(const NetParameter& param, NetParameter* param_filtered) {
  const NetState& net_state = param.state();
  param_filtered->CopyFrom(param);
  param_filtered->clear_layer();
  for (const LayerParameter& layer_param : param.layer()) {
    const string& layer_name = layer_param.name();
    if (layer_param.include_size() > 0 && layer_param.exclude_size() > 0) {
      Die("layer '", layer_name, "': give either include or exclude rules, not both");
    }
    // Without include rules a layer is in unless an exclude rule applies.
    bool layer_included = layer_param.include_size() == 0;
    for (int j = 0; layer_included && j < layer_param.exclude_size(); ++j) {
      if (StateMeetsRule(net_state, layer_param.exclude(j), layer_name)) layer_included = false;
    }
    for (int j = 0; !layer_included && j < layer_param.include_size(); ++j) {
      if (StateMeetsRule(net_state, layer_param.include(j), layer_name)) layer_included = true;
    }
    if (layer_included) param_filtered->add_layer()->CopyFrom(layer_param);
  }
}

template <typename Dtype>
bool Net<Dtype>::StateMeetsRule(const NetState& state, const NetStateRule& rule,
                                const string& /*layer_name*/) {
  if (rule.has_phase() && rule.phase() != state.phase()) return false;
  if (rule.has_min_level() && state.level() < rule.min_level()) return false;
  if (rule.has_max_level() && state.level() > rule.max_level()) return false;
  // The state must hold every stage of the rule and none of its not_stages.
  for (const string& stage : rule.stage()) {
    if (std::find(state.stage().begin(), state.stage().end(), stage) == state.stage().end()) {
      return false;
    }
  }
  for (const string& stage : rule.not_stage()) {
    if (std::find(state.stage().begin(), state.stage().end(), stage) != state.stage().end()) {
      return false;
    }
  }
  return true;
}

template void Net<float>::FilterNet(const NetParameter& param, NetParameter* param_filtered);
template bool Net<float>::StateMeetsRule(const NetState& state, const NetStateRule& rule,
                                         const string& layer_name);

}  // namespace caffe
