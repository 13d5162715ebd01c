/*
 * Builds a layered network from a NetParameter description and runs it. Init keeps only the layers
 * the net's state selects. For each of those layers, in order, it creates the layer, wires its
 * bottom and top names to shared Blob objects, sets the layer up and registers its parameter
 * blobs. A blob name may be read by one layer only, and a top that repeats its bottom's name
 * reuses that blob in place. After wiring, backward flags are pruned and optionally forced, and
 * blobs left unread become the outputs. Forward and Backward walk the stored bottom and top
 * vectors in order and in reverse, while Update and ClearParamDiffs act on the collected learnable
 * parameters.
 */
#include "caffe/net.hpp"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

#include "caffe/util/upgrade_proto.hpp"
#include "fatal.hpp"
#include "layer_factory.hpp"
#include "trained_layers.hpp"

namespace caffe {

using internal::Die;

template <typename Dtype>
Net<Dtype>::Net(const NetParameter& param) {
  Init(param);
}

template <typename Dtype>
Net<Dtype>::Net(const string& param_file, Phase phase, const int level,
                const vector<string>* stages) {
  NetParameter param;
  // Dies on a file it cannot read or parse. The phase and level given here replace any in the
  // file's state, while the stages are appended to whatever stages the file already lists.
  ReadNetParamsFromTextFileOrDie(param_file, &param);
  param.mutable_state()->set_phase(phase);
  if (stages != NULL) {
    for (const string& stage : *stages) param.mutable_state()->add_stage(stage);
  }
  param.mutable_state()->set_level(level);
  Init(param);
}

template <typename Dtype>
void Net<Dtype>::Init(const NetParameter& in_param) {
  // phase_ must be set before any layer is built, because InitLayer stamps it onto every layer
  // description that names no phase of its own.
  phase_ = in_param.state().phase();
  NetParameter param;
  // Only layers whose include and exclude rules match the state take part, and every layer index
  // used from here on refers to this filtered list.
  FilterNet(in_param, &param);
  name_ = param.name();
  // blob_name_to_idx maps each registered blob name to its index in blobs_. available_blobs holds
  // the names produced but not yet read. consumers records the layer that read each name, so an
  // error can name both readers.
  map<string, int> blob_name_to_idx;
  set<string> available_blobs;
  map<string, string> consumers;
  const int layer_count = param.layer_size();
  // The per-layer vectors are sized up front so InitLayer can index them by layer_id.
  // layer_need_backward_ instead grows by one entry per layer in the loop.
  bottom_vecs_.resize(layer_count);
  top_vecs_.resize(layer_count);
  bottom_id_vecs_.resize(layer_count);
  param_id_vecs_.resize(layer_count);
  top_id_vecs_.resize(layer_count);
  bottom_need_backward_.resize(layer_count);
  for (int layer_id = 0; layer_id < layer_count; ++layer_id) {
    const bool need_backward =
        InitLayer(param, layer_id, &available_blobs, &blob_name_to_idx, &consumers);
    layer_need_backward_.push_back(need_backward);
    if (need_backward) {
      // Marking the tops lets later readers see, through blob_need_backward_, that gradients must
      // flow back into this layer.
      for (const int blob_id : top_id_vecs_[layer_id]) blob_need_backward_[blob_id] = true;
    }
  }
  // Pruning needs every layer in place because it walks from the last layer back to the first.
  // ForceBackward runs after it and only ever turns flags on.
  PruneBackward();
  if (param.force_backward()) ForceBackward();
  // What no layer consumed is the network's output, in name order.
  for (const string& blob_name : available_blobs) {
    // AppendTop re-inserts a blob written in place after it was read, so the last in-place result
    // counts as unread. Any produced blob that no layer reads ends up here as an output.
    net_output_blobs_.push_back(blobs_[blob_name_to_idx[blob_name]].get());
    net_output_blob_indices_.push_back(blob_name_to_idx[blob_name]);
  }
  // These indexes are built only now, once every blob and layer exists. A repeated name keeps the
  // index of its last occurrence, since each assignment overwrites the earlier one.
  for (size_t blob_id = 0; blob_id < blob_names_.size(); ++blob_id) {
    blob_names_index_[blob_names_[blob_id]] = static_cast<int>(blob_id);
  }
  for (size_t layer_id = 0; layer_id < layer_names_.size(); ++layer_id) {
    layer_names_index_[layer_names_[layer_id]] = static_cast<int>(layer_id);
  }
}

template <typename Dtype>
bool Net<Dtype>::InitLayer(NetParameter& param, int layer_id, set<string>* available_blobs,
                           map<string, int>* blob_name_to_idx, map<string, string>* consumers) {
  // This edits Init's own filtered copy, so a layer without a phase sees the net's phase.
  if (!param.layer(layer_id).has_phase()) param.mutable_layer(layer_id)->set_phase(phase_);
  const LayerParameter& layer_param = param.layer(layer_id);
  // AppendBottom indexes propagate_down by bottom, so its length must match the bottom count. With
  // zero entries, every bottom follows its blob's flag instead.
  if (layer_param.propagate_down_size() > 0 &&
      layer_param.propagate_down_size() != layer_param.bottom_size()) {
    Die("layer '", layer_param.name(), "': give propagate_down once per bottom or not at all");
  }
  layers_.push_back(internal::CreateLayer(layer_param));
  layer_names_.push_back(layer_param.name());
  bool need_backward = false;
  for (int bottom_id = 0; bottom_id < layer_param.bottom_size(); ++bottom_id) {
    const int blob_id =
        AppendBottom(param, layer_id, bottom_id, available_blobs, blob_name_to_idx, consumers);
    // The layer needs backward if any bottom blob already needs a gradient. This reads the blob's
    // own flag, not a propagate_down override.
    need_backward |= blob_need_backward_[blob_id];
  }
  int num_top = layer_param.top_size();
  for (int top_id = 0; top_id < num_top; ++top_id) {
    AppendTop(param, layer_id, top_id, available_blobs, blob_name_to_idx);
    if (layer_param.type() == "Input") {
      // The newest blob is the one AppendTop just created for this top, so its index and pointer
      // are recorded as a net input.
      const int blob_id = static_cast<int>(blobs_.size()) - 1;
      net_input_blob_indices_.push_back(blob_id);
      net_input_blobs_.push_back(blobs_[blob_id].get());
    }
  }
  Layer<Dtype>* layer = layers_[layer_id].get();
  if (layer->AutoTopBlobs()) {
    // Layers that ask for automatic tops get unnamed blobs up to the larger of the two counts. For
    // example, a layer given one top that needs two gets one extra, appended with index 1. Passing
    // NULL maps keeps these blobs out of the name map and the available set, so they can be
    // neither read nor outputs.
    const int needed = std::max(layer->MinTopBlobs(), layer->ExactNumTopBlobs());
    for (; num_top < needed; ++num_top) AppendTop(param, layer_id, num_top, NULL, NULL);
  }
  // SetUp runs only after every top exists, so it sees the layer's full bottom and top vectors.
  layer->SetUp(bottom_vecs_[layer_id], top_vecs_[layer_id]);
  for (size_t top_id = 0; top_id < top_vecs_[layer_id].size(); ++top_id) {
    const int blob_id = top_id_vecs_[layer_id][top_id];
    // blob_loss_weights_ grows with zeros to cover the new blob id. A top written in place
    // overwrites the weight stored earlier for the same blob.
    if (blob_loss_weights_.size() <= static_cast<size_t>(blob_id)) {
      blob_loss_weights_.resize(blob_id + 1, Dtype(0));
    }
    blob_loss_weights_[blob_id] = layer->loss(static_cast<int>(top_id));
  }
  // A parameter with a nonzero lr_mult makes the layer need backward even when no bottom does.
  need_backward |= InitLayerParams(layer_param, layer_id, param);
  return need_backward;
}

template <typename Dtype>
bool Net<Dtype>::InitLayerParams(const LayerParameter& layer_param, int layer_id,
                                 const NetParameter& param) {
  Layer<Dtype>* layer = layers_[layer_id].get();
  const int param_size = layer_param.param_size();
  const int num_param_blobs = static_cast<int>(layer->blobs().size());
  // Fewer param entries than parameter blobs is allowed, and the rest use a default ParamSpec.
  // More entries than blobs is fatal.
  if (param_size > num_param_blobs) {
    Die("layer '", layer_param.name(), "' has ", num_param_blobs,
        " parameter blobs but the description gives ", param_size, " param entries");
  }
  bool need_backward = false;
  const ParamSpec default_spec;
  for (int param_id = 0; param_id < num_param_blobs; ++param_id) {
    const ParamSpec& param_spec =
        param_id < param_size ? layer_param.param(param_id) : default_spec;
    // A zero learning-rate multiplier turns off this parameter's gradient. All flags reach the
    // layer before any parameter is appended.
    const bool param_need_backward = param_spec.lr_mult() != 0;
    need_backward |= param_need_backward;
    layer->set_param_propagate_down(param_id, param_need_backward);
  }
  for (int param_id = 0; param_id < num_param_blobs; ++param_id) {
    AppendParam(param, layer_id, param_id);
  }
  return need_backward;
}

template <typename Dtype>
void Net<Dtype>::ForceBackward() {
  // Every layer is marked for backward regardless of pruning. A bottom is switched on only where
  // it already was or where the layer allows forcing it, and its blob takes that flag. All
  // parameter gradients are turned on.
  for (size_t layer_id = 0; layer_id < layers_.size(); ++layer_id) {
    layer_need_backward_[layer_id] = true;
    for (size_t bottom_id = 0; bottom_id < bottom_need_backward_[layer_id].size(); ++bottom_id) {
      const bool allowed = layers_[layer_id]->AllowForceBackward(static_cast<int>(bottom_id));
      bottom_need_backward_[layer_id][bottom_id] =
          bottom_need_backward_[layer_id][bottom_id] || allowed;
      blob_need_backward_[bottom_id_vecs_[layer_id][bottom_id]] =
          blob_need_backward_[bottom_id_vecs_[layer_id][bottom_id]] ||
          bottom_need_backward_[layer_id][bottom_id];
    }
    for (int param_id = 0; param_id < static_cast<int>(layers_[layer_id]->blobs().size());
         ++param_id) {
      layers_[layer_id]->set_param_propagate_down(param_id, true);
    }
  }
}

template <typename Dtype>
void Net<Dtype>::PruneBackward() {
  // Walking backwards: a layer contributes to the loss when one of its tops
  // carries a loss weight or feeds a layer that contributes; a layer whose
  // tops need no gradient can skip its backward pass.
  set<string> blobs_under_loss;
  // blobs_under_loss holds names read by a layer that contributes to the loss. blobs_skip_backp
  // holds names whose reader needs no gradient for them. Both sets are filled by later layers,
  // which this reverse walk has already visited.
  set<string> blobs_skip_backp;
  for (int layer_id = static_cast<int>(layers_.size()) - 1; layer_id >= 0; --layer_id) {
    bool layer_contributes_loss = false;
    // A layer with no tops keeps skip true and contributes false, so it ends without backward.
    bool layer_skip_propagate_down = true;
    for (size_t top_id = 0; top_id < top_vecs_[layer_id].size(); ++top_id) {
      const string& blob_name = blob_names_[top_id_vecs_[layer_id][top_id]];
      if (layers_[layer_id]->loss(static_cast<int>(top_id)) ||
          blobs_under_loss.count(blob_name) > 0) {
        layer_contributes_loss = true;
      }
      if (blobs_skip_backp.count(blob_name) == 0) layer_skip_propagate_down = false;
      // Once both answers are settled, the remaining tops cannot change them.
      if (layer_contributes_loss && !layer_skip_propagate_down) break;
    }
    // For example, a top whose only reader did not need its gradient is in blobs_skip_backp, so
    // this layer drops backward along with every bottom flag.
    if (layer_need_backward_[layer_id] && layer_skip_propagate_down) {
      layer_need_backward_[layer_id] = false;
      for (size_t bottom_id = 0; bottom_id < bottom_vecs_[layer_id].size(); ++bottom_id) {
        bottom_need_backward_[layer_id][bottom_id] = false;
      }
    }
    // A layer off the loss path also loses backward, such as a final output with loss weight 0 and
    // no reader. Its bottom flags are cleared in the loop below.
    if (!layer_contributes_loss) layer_need_backward_[layer_id] = false;
    for (size_t bottom_id = 0; bottom_id < bottom_vecs_[layer_id].size(); ++bottom_id) {
      const string& blob_name = blob_names_[bottom_id_vecs_[layer_id][bottom_id]];
      // Bottoms of a contributing layer put their producers on the loss path. A bottom that needs
      // no gradient tells its producer that it may skip backward.
      if (layer_contributes_loss) {
        blobs_under_loss.insert(blob_name);
      } else {
        bottom_need_backward_[layer_id][bottom_id] = false;
      }
      if (!bottom_need_backward_[layer_id][bottom_id]) blobs_skip_backp.insert(blob_name);
    }
  }
}

template <typename Dtype>
void Net<Dtype>::AppendTop(const NetParameter& param, const int layer_id, const int top_id,
                           set<string>* available_blobs, map<string, int>* blob_name_to_idx) {
  const LayerParameter& layer_param = param.layer(layer_id);
  // An index past the described tops means an automatic blob.
  const string blob_name =
      layer_param.top_size() > top_id ? layer_param.top(top_id) : string("(automatic)");
  // In-place use needs the same name at the same index among the bottoms. That bottom was already
  // read and removed from available_blobs, and the insert at the end makes the result readable
  // again.
  if (blob_name_to_idx != NULL && layer_param.bottom_size() > top_id &&
      blob_name == layer_param.bottom(top_id)) {
    // In place: the top is the bottom blob itself.
    const int blob_id = (*blob_name_to_idx)[blob_name];
    top_vecs_[layer_id].push_back(blobs_[blob_id].get());
    top_id_vecs_[layer_id].push_back(blob_id);
  } else if (blob_name_to_idx != NULL && blob_name_to_idx->count(blob_name) > 0) {
    // Reached when the name is already registered but is not this layer's same-index bottom, so a
    // second producer of one name is refused.
    Die("layer '", layer_param.name(), "': top blob '", blob_name,
        "' is already produced by an earlier layer");
  } else {
    // The new blob takes the next index in blobs_, blob_names_ and blob_need_backward_, which
    // therefore stay the same length.
    const int blob_id = static_cast<int>(blobs_.size());
    blobs_.push_back(boost::make_shared<Blob<Dtype> >());
    blob_names_.push_back(blob_name);
    blob_need_backward_.push_back(false);
    if (blob_name_to_idx != NULL) (*blob_name_to_idx)[blob_name] = blob_id;
    top_id_vecs_[layer_id].push_back(blob_id);
    top_vecs_[layer_id].push_back(blobs_[blob_id].get());
  }
  if (available_blobs != NULL) available_blobs->insert(blob_name);
}

template <typename Dtype>
int Net<Dtype>::AppendBottom(const NetParameter& param, const int layer_id, const int bottom_id,
                             set<string>* available_blobs, map<string, int>* blob_name_to_idx,
                             map<string, string>* consumers) {
  const LayerParameter& layer_param = param.layer(layer_id);
  const string& blob_name = layer_param.bottom(bottom_id);
  // A name missing from the available set was either never produced or already read, and consumers
  // tells the two apart. Example: in produces x, then a and b both read x. The read by a erases x,
  // so the read by b dies naming a and b.
  if (available_blobs->count(blob_name) == 0) {
    if (consumers->count(blob_name) > 0) {
      // Sharing one blob between readers needs split layers that sum the
      // readers' gradients; no network of this system needs them.
      Die("blob '", blob_name, "' is read by both layer '", (*consumers)[blob_name],
          "' and layer '", layer_param.name(), "'; a blob may feed only one layer here");
    }
    Die("layer '", layer_param.name(), "': unknown bottom blob '", blob_name,
        "' (no earlier layer produces it)");
  }
  const int blob_id = (*blob_name_to_idx)[blob_name];
  bottom_vecs_[layer_id].push_back(blobs_[blob_id].get());
  bottom_id_vecs_[layer_id].push_back(blob_id);
  // Removing the name enforces the single-reader rule and keeps read blobs out of the net outputs.
  available_blobs->erase(blob_name);
  (*consumers)[blob_name] = layer_param.name();
  bool need_backward = blob_need_backward_[blob_id];
  // A propagate_down entry overrides the blob's flag for this bottom, and the length check in
  // InitLayer keeps the index valid.
  if (layer_param.propagate_down_size() > 0) need_backward = layer_param.propagate_down(bottom_id);
  bottom_need_backward_[layer_id].push_back(need_backward);
  return blob_id;
}

template <typename Dtype>
void Net<Dtype>::AppendParam(const NetParameter& /*param*/, const int layer_id,
                             const int param_id) {
  // The layer's own copy of its description is used, and the param argument is not read.
  const LayerParameter& layer_param = layers_[layer_id]->layer_param();
  const ParamSpec default_spec;
  const ParamSpec& param_spec =
      layer_param.param_size() > param_id ? layer_param.param(param_id) : default_spec;
  const string& param_name = param_spec.name();
  // Named parameters must be unique across the net. Unnamed ones are shown by their position
  // within the layer, such as "0" and "1" for a weight and a bias.
  if (!param_name.empty()) {
    if (param_names_index_.count(param_name) > 0) {
      Die("layer '", layer_param.name(), "': parameter name '", param_name,
          "' is already used; shared parameters are not supported");
    }
    param_names_index_[param_name] = static_cast<int>(params_.size());
    param_display_names_.push_back(param_name);
  } else {
    param_display_names_.push_back(std::to_string(param_id));
  }
  // param_id_vecs_ maps the layer's local parameter index to its global index in params_.
  // learnable_params_ and the four per-parameter vectors below share that index.
  param_id_vecs_[layer_id].push_back(static_cast<int>(params_.size()));
  params_.push_back(layers_[layer_id]->blobs()[param_id]);
  learnable_params_.push_back(params_.back().get());
  has_params_lr_.push_back(param_spec.has_lr_mult());
  has_params_decay_.push_back(param_spec.has_decay_mult());
  params_lr_.push_back(param_spec.lr_mult());
  params_weight_decay_.push_back(param_spec.decay_mult());
}

template <typename Dtype>
const vector<Blob<Dtype>*>& Net<Dtype>::Forward(Dtype* loss) {
  // With no layers the range is 0..-1, which passes the bounds check, runs nothing and gives a
  // loss of 0.
  const Dtype total = ForwardFromTo(0, static_cast<int>(layers_.size()) - 1);
  if (loss != NULL) *loss = total;
  return net_output_blobs_;
}

template <typename Dtype>
Dtype Net<Dtype>::ForwardFromTo(int start, int end) {
  // The range is inclusive at both ends. A start greater than end is not refused and simply runs
  // no layer.
  if (start < 0 || end >= static_cast<int>(layers_.size())) {
    Die("forward range ", start, "..", end, " is outside the network's ", layers_.size(),
        " layers");
  }
  Dtype loss = 0;
  for (int i = start; i <= end; ++i) loss += layers_[i]->Forward(bottom_vecs_[i], top_vecs_[i]);
  return loss;
}

template <typename Dtype>
void Net<Dtype>::Backward() {
  BackwardFromTo(static_cast<int>(layers_.size()) - 1, 0);
}

template <typename Dtype>
void Net<Dtype>::BackwardFromTo(int start, int end) {
  // Walks from start down to end inclusive and skips pruned layers. Each remaining layer gets its
  // per-bottom flags, so it computes only the bottom gradients that are needed.
  if (end < 0 || start >= static_cast<int>(layers_.size())) {
    Die("backward range ", start, "..", end, " is outside the network's ", layers_.size(),
        " layers");
  }
  for (int i = start; i >= end; --i) {
    if (layer_need_backward_[i]) {
      layers_[i]->Backward(top_vecs_[i], bottom_need_backward_[i], bottom_vecs_[i]);
    }
  }
}

template <typename Dtype>
void Net<Dtype>::Reshape() {
  // Runs in layer order, so each layer resizes its tops from bottoms already resized upstream, for
  // example after the input blob changes size.
  for (size_t i = 0; i < layers_.size(); ++i) layers_[i]->Reshape(bottom_vecs_[i], top_vecs_[i]);
}

template <typename Dtype>
void Net<Dtype>::Update() {
  for (Blob<Dtype>* param : learnable_params_) param->Update();
}

template <typename Dtype>
void Net<Dtype>::ClearParamDiffs() {
  for (Blob<Dtype>* param : learnable_params_) {
    // The byte count is count() elements times sizeof(Dtype).
    std::memset(param->mutable_cpu_diff(), 0, sizeof(Dtype) * param->count());
  }
}

template <typename Dtype>
void Net<Dtype>::CopyTrainedLayersFrom(const NetParameter& param) {
  // The label appears in error messages about the weights.
  internal::CopyTrainedLayers(param, "the given weights", this);
}

template <typename Dtype>
void Net<Dtype>::CopyTrainedLayersFrom(const string& trained_filename) {
  CopyTrainedLayersFromBinaryProto(trained_filename);
}

template <typename Dtype>
void Net<Dtype>::CopyTrainedLayersFromBinaryProto(const string& trained_filename) {
  NetParameter param;
  ReadNetParamsFromBinaryFileOrDie(trained_filename, &param);
  // The file name is quoted in the label, so failures mention it as 'name'.
  internal::CopyTrainedLayers(param, "'" + trained_filename + "'", this);
}

template <typename Dtype>
void Net<Dtype>::ToProto(NetParameter* param, bool write_diff) const {
  // Clearing first means the result holds only this net's name and its layers in order, with
  // write_diff passed on to each layer.
  param->Clear();
  param->set_name(name_);
  for (const auto& layer : layers_) layer->ToProto(param->add_layer(), write_diff);
}

template <typename Dtype>
bool Net<Dtype>::has_blob(const string& blob_name) const {
  return blob_names_index_.count(blob_name) > 0;
}

template <typename Dtype>
const shared_ptr<Blob<Dtype> > Net<Dtype>::blob_by_name(const string& blob_name) const {
  const auto found = blob_names_index_.find(blob_name);
  // A missing name yields an empty pointer rather than dying, and layer_by_name below behaves the
  // same way.
  if (found == blob_names_index_.end()) return shared_ptr<Blob<Dtype> >();
  return blobs_[found->second];
}

template <typename Dtype>
bool Net<Dtype>::has_layer(const string& layer_name) const {
  return layer_names_index_.count(layer_name) > 0;
}

template <typename Dtype>
const shared_ptr<Layer<Dtype> > Net<Dtype>::layer_by_name(const string& layer_name) const {
  const auto found = layer_names_index_.find(layer_name);
  if (found == layer_names_index_.end()) return shared_ptr<Layer<Dtype> >();
  return layers_[found->second];
}

// Only the float network is instantiated here.
template class Net<float>;

}  // namespace caffe
