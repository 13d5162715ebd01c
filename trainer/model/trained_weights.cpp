#include "model/trained_weights.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "caffe/util/io.hpp"

namespace kelmo {
namespace {

int stored_value_count(const caffe::BlobProto& blob) {
  return blob.double_data_size() > 0 ? blob.double_data_size() : blob.data_size();
}

}  // namespace

std::string read_binary_proto(const std::string& path, google::protobuf::Message& message) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    return "cannot read '" + path + "': " + std::strerror(errno);
  }
  if (!S_ISREG(status.st_mode)) return "'" + path + "' is not a regular file";
  if (::access(path.c_str(), R_OK) != 0) {
    return "cannot read '" + path + "': " + std::strerror(errno);
  }
  // Only now is Caffe's reader safe: it gives up on a missing file.
  if (!caffe::ReadProtoFromBinaryFile(path, &message)) {
    return "'" + path + "' does not hold a " + message.GetTypeName();
  }
  return std::string();
}

std::string check_trained_weights(const caffe::NetParameter& param, caffe::Net<float>& net) {
  const std::vector<std::string>& names = net.layer_names();
  size_t filled = 0;
  for (const caffe::LayerParameter& stored_layer : param.layer()) {
    if (stored_layer.blobs_size() == 0) continue;
    const auto found = std::find(names.begin(), names.end(), stored_layer.name());
    if (found == names.end()) continue;
    const std::vector<boost::shared_ptr<caffe::Blob<float> > >& target =
        net.layers()[static_cast<size_t>(found - names.begin())]->blobs();
    if (target.size() != static_cast<size_t>(stored_layer.blobs_size())) {
      return "layer '" + stored_layer.name() + "' holds " +
             std::to_string(stored_layer.blobs_size()) + " parameter blobs, the network " +
             std::to_string(target.size());
    }
    for (size_t j = 0; j < target.size(); ++j) {
      const caffe::BlobProto& stored = stored_layer.blobs(static_cast<int>(j));
      if (!target[j]->ShapeEquals(stored) || stored_value_count(stored) != target[j]->count()) {
        return "parameter " + std::to_string(j) + " of layer '" + stored_layer.name() +
               "' does not fit the network's shape " + target[j]->shape_string();
      }
      ++filled;
    }
  }
  if (filled == 0 && !net.learnable_params().empty()) {
    return "no weights for any layer of network '" + net.name() + "'";
  }
  return std::string();
}

std::string load_trained_weights(const std::string& path, caffe::Net<float>& net) {
  caffe::NetParameter param;
  std::string error = read_binary_proto(path, param);
  if (error.empty()) {
    error = check_trained_weights(param, net);
    if (!error.empty()) error = "'" + path + "': " + error;
  }
  if (error.empty()) net.CopyTrainedLayersFrom(param);
  return error;
}

}  // namespace kelmo
