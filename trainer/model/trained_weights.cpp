/*
 * Loads a Caffe weights file into a network, but first refuses with a ModelFileError any file that
 * Caffe's own loader would stop the process on. read_binary_proto checks that the path exists, is
 * a regular file and is readable before Caffe parses it. check_trained_weights then matches each
 * stored layer to the network's layer of the same name and compares blob counts, shapes and value
 * counts. Only after both pass does load_trained_weights let CopyTrainedLayersFrom write, so a
 * refused file leaves the network unchanged.
 */
#include "model/trained_weights.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "caffe/util/io.hpp"

namespace kelmo {
namespace {

// The double field wins whenever it holds any values; otherwise the float field is counted.
int stored_value_count(const caffe::BlobProto& blob) {
  return blob.double_data_size() > 0 ? blob.double_data_size() : blob.data_size();
}

}  // namespace

bool stored_blob_fits(const caffe::BlobProto& stored, caffe::Blob<float>& target) {
  // The count check catches a value list that was cut short under a fitting shape, e.g. shape
  // 84x120 holding 10079 values.
  if (!target.ShapeEquals(stored) || stored_value_count(stored) != target.count()) return false;
  // Caffe reads a stored gradient too, and refuses one of another size.
  const int diff_values =
      stored.double_diff_size() > 0 ? stored.double_diff_size() : stored.diff_size();
  // A blob with no stored gradient passes; with one diff value against 10080 data values it fails.
  return diff_values == 0 || diff_values == target.count();
}

void read_binary_proto(const std::string& path, google::protobuf::Message& message) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) throw ModelFileError(errno_message("cannot read", path));
  if (!S_ISREG(status.st_mode)) throw ModelFileError("'" + path + "' is not a regular file");
  if (::access(path.c_str(), R_OK) != 0) throw ModelFileError(errno_message("cannot read", path));
  // Only now is Caffe's reader safe: it gives up on a missing file.
  if (!caffe::ReadProtoFromBinaryFile(path, &message)) {
    throw ModelFileError("'" + path + "' does not hold a " + message.GetTypeName());
  }
}

void check_trained_weights(const caffe::NetParameter& param, caffe::Net<float>& net) {
  const std::vector<std::string>& names = net.layer_names();
  size_t filled = 0;
  for (const caffe::LayerParameter& stored_layer : param.layer()) {
    // A layer with no stored blobs gives Caffe nothing to copy, so it neither fails nor counts as
    // filled.
    if (stored_layer.blobs_size() == 0) continue;
    const auto found = std::find(names.begin(), names.end(), stored_layer.name());
    // A stored layer the network lacks is passed over, as Caffe's copy passes over it too.
    if (found == names.end()) continue;
    const std::vector<boost::shared_ptr<caffe::Blob<float> > >& target =
        net.layers()[static_cast<size_t>(found - names.begin())]->blobs();
    if (target.size() != static_cast<size_t>(stored_layer.blobs_size())) {
      throw ModelFileError("layer '" + stored_layer.name() + "' holds " +
                           std::to_string(stored_layer.blobs_size()) +
                           " parameter blobs, the network " + std::to_string(target.size()));
    }
    for (size_t j = 0; j < target.size(); ++j) {
      const caffe::BlobProto& stored = stored_layer.blobs(static_cast<int>(j));
      if (!stored_blob_fits(stored, *target[j])) {
        throw ModelFileError("parameter " + std::to_string(j) + " of layer '" +
                             stored_layer.name() + "' does not fit the network's shape " +
                             target[j]->shape_string());
      }
      ++filled;
    }
  }
  // An empty file parses as a NetParameter with no layers and ends here, but only when the network
  // has parameters to fill.
  if (filled == 0 && !net.learnable_params().empty()) {
    throw ModelFileError("no weights for any layer of network '" + net.name() + "'");
  }
}

void load_trained_weights(const std::string& path, caffe::Net<float>& net) {
  caffe::NetParameter param;
  read_binary_proto(path, param);
  try {
    check_trained_weights(param, net);
  } catch (const ModelFileError& error) {
    // Prefixes the path to the check's own reason.
    throw ModelFileError("'" + path + "': " + error.what());
  }
  net.CopyTrainedLayersFrom(param);
}

}  // namespace kelmo
