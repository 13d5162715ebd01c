// A network: layers connected through named blobs, built from a
// NetParameter for one phase.
#ifndef CAFFE_NET_HPP_
#define CAFFE_NET_HPP_

#include <map>
#include <string>
#include <vector>

#include "caffe/blob.hpp"
#include "caffe/common.hpp"
#include "caffe/layer.hpp"
#include "caffe/proto/caffe.pb.h"

namespace caffe {

template <typename Dtype>
class Net {
 public:
  // The phase, level and stages are taken from param.state() (phase TEST
  // when it has none).
  explicit Net(const NetParameter& param);
  // Reads the text description at param_file; relative paths inside it
  // (data sources) are taken from the working directory.
  explicit Net(const string& param_file, Phase phase, const int level = 0,
               const vector<string>* stages = NULL);
  virtual ~Net() {}

  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // Keeps the layers whose include/exclude rules meet param.state(),
  // connects and sets them up. A description that does not make a network
  // ends the process with a message.
  void Init(const NetParameter& param);

  // Runs every layer; returns the output blobs and, when loss is given,
  // stores the weighted loss there.
  const vector<Blob<Dtype>*>& Forward(Dtype* loss = NULL);
  Dtype ForwardFromTo(int start, int end);
  Dtype ForwardFrom(int start) {
    return ForwardFromTo(start, static_cast<int>(layers_.size()) - 1);
  }
  Dtype ForwardTo(int end) { return ForwardFromTo(0, end); }

  // Computes the gradients of the loss (accumulating into parameter diffs).
  void Backward();
  void BackwardFromTo(int start, int end);

  // Reshapes every layer after a change of an input blob's shape.
  void Reshape();

  Dtype ForwardBackward() {
    Dtype loss;
    Forward(&loss);
    Backward();
    return loss;
  }

  // data -= diff for every learnable parameter.
  void Update();
  // Zeroes the diffs of the learnable parameters.
  void ClearParamDiffs();

  // Copies parameter blobs from layers of the same name; source layers
  // that this network lacks, or that hold no blobs, are skipped. Blobs of a
  // different count or shape, or a source that fills none of this
  // network's parameters, end the process with a message.
  void CopyTrainedLayersFrom(const NetParameter& param);
  void CopyTrainedLayersFrom(const string& trained_filename);
  void CopyTrainedLayersFromBinaryProto(const string& trained_filename);

  // The network's layers, each with its parameter blobs.
  void ToProto(NetParameter* param, bool write_diff = false) const;

  const string& name() const { return name_; }
  const vector<string>& layer_names() const { return layer_names_; }
  const vector<string>& blob_names() const { return blob_names_; }
  const vector<shared_ptr<Blob<Dtype> > >& blobs() const { return blobs_; }
  const vector<shared_ptr<Layer<Dtype> > >& layers() const { return layers_; }
  Phase phase() const { return phase_; }
  const vector<vector<Blob<Dtype>*> >& bottom_vecs() const { return bottom_vecs_; }
  const vector<vector<Blob<Dtype>*> >& top_vecs() const { return top_vecs_; }
  const vector<int>& top_ids(int i) const { return top_id_vecs_[i]; }
  const vector<int>& bottom_ids(int i) const { return bottom_id_vecs_[i]; }
  const vector<vector<bool> >& bottom_need_backward() const { return bottom_need_backward_; }
  const vector<Dtype>& blob_loss_weights() const { return blob_loss_weights_; }
  const vector<bool>& layer_need_backward() const { return layer_need_backward_; }
  const vector<shared_ptr<Blob<Dtype> > >& params() const { return params_; }
  const vector<Blob<Dtype>*>& learnable_params() const { return learnable_params_; }
  const vector<float>& params_lr() const { return params_lr_; }
  const vector<bool>& has_params_lr() const { return has_params_lr_; }
  const vector<float>& params_weight_decay() const { return params_weight_decay_; }
  const vector<bool>& has_params_decay() const { return has_params_decay_; }
  const vector<string>& param_display_names() const { return param_display_names_; }
  int num_inputs() const { return static_cast<int>(net_input_blobs_.size()); }
  int num_outputs() const { return static_cast<int>(net_output_blobs_.size()); }
  const vector<Blob<Dtype>*>& input_blobs() const { return net_input_blobs_; }
  const vector<Blob<Dtype>*>& output_blobs() const { return net_output_blobs_; }
  const vector<int>& input_blob_indices() const { return net_input_blob_indices_; }
  const vector<int>& output_blob_indices() const { return net_output_blob_indices_; }
  bool has_blob(const string& blob_name) const;
  // Null when there is no such blob or layer.
  const shared_ptr<Blob<Dtype> > blob_by_name(const string& blob_name) const;
  bool has_layer(const string& layer_name) const;
  const shared_ptr<Layer<Dtype> > layer_by_name(const string& layer_name) const;

  static void FilterNet(const NetParameter& param, NetParameter* param_filtered);
  static bool StateMeetsRule(const NetState& state, const NetStateRule& rule,
                             const string& layer_name);

 protected:
  void AppendTop(const NetParameter& param, const int layer_id, const int top_id,
                 set<string>* available_blobs, map<string, int>* blob_name_to_idx);
  // consumers: the layer that took each blob no longer available, so that
  // a second reader can be named.
  int AppendBottom(const NetParameter& param, const int layer_id, const int bottom_id,
                   set<string>* available_blobs, map<string, int>* blob_name_to_idx,
                   map<string, string>* consumers);
  void AppendParam(const NetParameter& param, const int layer_id, const int param_id);
  // Marks the layers and blobs that the backward pass can skip.
  void PruneBackward();
  // Creates and sets up layer `layer_id` of `param`, wiring its bottoms and
  // tops; returns whether it needs a backward pass.
  bool InitLayer(NetParameter& param, int layer_id, set<string>* available_blobs,
                 map<string, int>* blob_name_to_idx, map<string, string>* consumers);
  // Appends the layer's parameter blobs; returns whether one of them learns.
  bool InitLayerParams(const LayerParameter& layer_param, int layer_id, const NetParameter& param);
  // Every layer runs backward and every parameter learns (force_backward).
  void ForceBackward();

  string name_;
  Phase phase_;
  vector<shared_ptr<Layer<Dtype> > > layers_;
  vector<string> layer_names_;
  map<string, int> layer_names_index_;
  vector<bool> layer_need_backward_;
  vector<shared_ptr<Blob<Dtype> > > blobs_;
  vector<string> blob_names_;
  map<string, int> blob_names_index_;
  vector<bool> blob_need_backward_;
  vector<vector<Blob<Dtype>*> > bottom_vecs_;
  vector<vector<int> > bottom_id_vecs_;
  vector<vector<bool> > bottom_need_backward_;
  vector<vector<Blob<Dtype>*> > top_vecs_;
  vector<vector<int> > top_id_vecs_;
  vector<Dtype> blob_loss_weights_;
  vector<vector<int> > param_id_vecs_;
  vector<string> param_display_names_;
  map<string, int> param_names_index_;
  vector<int> net_input_blob_indices_;
  vector<int> net_output_blob_indices_;
  vector<Blob<Dtype>*> net_input_blobs_;
  vector<Blob<Dtype>*> net_output_blobs_;
  vector<shared_ptr<Blob<Dtype> > > params_;
  vector<Blob<Dtype>*> learnable_params_;
  vector<float> params_lr_;
  vector<bool> has_params_lr_;
  vector<float> params_weight_decay_;
  vector<bool> has_params_decay_;
};

}  // namespace caffe

#endif  // CAFFE_NET_HPP_
