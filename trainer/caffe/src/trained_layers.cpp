/*
 * Copies stored parameter blobs into a live network's layers. Layers are found by name in
 * layer_names, and the index found there picks the layer in layers(). For each matched layer, the
 * number of blobs, then each blob's shape, then its value count is checked before the blob is
 * filled. A running count of copied blobs catches a source that fits nothing. Two helpers give the
 * stored value count and shape text used in the messages.
 */
#include "trained_layers.hpp"

#include <algorithm>

#include "fatal.hpp"

namespace caffe {
namespace internal {
namespace {

// double_data counts when it is non-empty, otherwise data.
int StoredValueCount(const BlobProto& blob) {
  return blob.double_data_size() > 0 ? blob.double_data_size() : blob.data_size();
}

std::string StoredShapeText(const BlobProto& blob) {
  Blob<float> shape_only;
  // The legacy 4-dimensional fields are used when any of them is set; otherwise the shape field is
  // used.
  if (blob.has_num() || blob.has_channels() || blob.has_height() || blob.has_width()) {
    shape_only.Reshape(vector<int>{blob.num(), blob.channels(), blob.height(), blob.width()});
  } else {
    shape_only.Reshape(blob.shape());
  }
  return shape_only.shape_string();
}

}  // namespace

void CopyTrainedLayers(const NetParameter& source, const std::string& source_name,
                       Net<float>* net) {
  const vector<string>& names = net->layer_names();
  int copied = 0;
  for (const LayerParameter& source_layer : source.layer()) {
    if (source_layer.blobs_size() == 0) continue;
    // A linear search; the first network layer with that name wins.
    const auto found = std::find(names.begin(), names.end(), source_layer.name());
    if (found == names.end()) continue;
    const std::string& name = source_layer.name();
    vector<shared_ptr<Blob<float> > >& target = net->layers()[found - names.begin()]->blobs();
    if (static_cast<int>(target.size()) != source_layer.blobs_size()) {
      Die(source_name, ": layer '", name, "' holds ", source_layer.blobs_size(),
          " parameter blob(s) but the network's layer has ", target.size());
    }
    for (size_t j = 0; j < target.size(); ++j) {
      const BlobProto& stored = source_layer.blobs(static_cast<int>(j));
      if (!target[j]->ShapeEquals(stored)) {
        Die(source_name, ": parameter ", j, " of layer '", name, "' has shape ",
            StoredShapeText(stored), " but the network's has shape ", target[j]->shape_string());
      }
      if (StoredValueCount(stored) != target[j]->count()) {
        Die(source_name, ": parameter ", j, " of layer '", name, "' holds ",
            StoredValueCount(stored), " values for its shape of ", target[j]->count());
      }
      // Shape and count are already checked, so the blob is filled without reshaping.
      target[j]->FromProto(stored, false);
      ++copied;
    }
  }
  // A network without learnable parameters accepts any source, even one that copies nothing.
  if (copied == 0 && !net->learnable_params().empty()) {
    Die(source_name, " holds no weights for any layer of network '", net->name(), "'");
  }
}

}  // namespace internal
}  // namespace caffe
