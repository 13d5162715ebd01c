/*
 * Decides with the factory 120-84-1 network whether a logged pick-up that the positive-sample
 * check turns away is still kept. The constructor copies the four blobs of layers "fc1" and "out"
 * out of a parsed weights text, and throws ModelFileError when a layer is absent or a blob has the
 * wrong size. positives_teacher builds a teacher only when the setting is non-zero, and turns such
 * an error into a printed line and no teacher. load_recognised_positive loads a label-1 window and
 * hands it to the caller only after the teacher says yes.
 */
#include "model/init_model_positives.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/console.h"
#include "model/weights_text.h"

namespace kelmo {
namespace {

// Hidden width of the network; fixes the blob sizes the constructor demands.
constexpr int kHidden = 84;

const caffe::LayerParameter& layer_named(const caffe::NetParameter& weights,
                                         const std::string& name) {
  for (const caffe::LayerParameter& layer : weights.layer()) {
    if (layer.name() == name) return layer;
  }
  throw ModelFileError("no layer '" + name + "'");
}

// For example, fc1's weight blob must hold kHidden * kSampleValues floats and its bias blob
// kHidden. A layer with fewer blobs, or a blob of another size, is refused here, so recognises
// never reads past the end of a vector.
std::vector<float> blob_values(const caffe::LayerParameter& layer, int blob, size_t count) {
  if (layer.blobs_size() <= blob || static_cast<size_t>(layer.blobs(blob).data_size()) != count) {
    throw ModelFileError("layer '" + layer.name() + "' is not of the 120-84-1 network");
  }
  const auto& data = layer.blobs(blob).data();
  return std::vector<float>(data.begin(), data.end());
}

}  // namespace

InitModelTeacher::InitModelTeacher(const caffe::NetParameter& weights)
    : hidden_weights_(blob_values(layer_named(weights, "fc1"), 0, kHidden * kSampleValues)),
      hidden_biases_(blob_values(layer_named(weights, "fc1"), 1, kHidden)),
      out_weights_(blob_values(layer_named(weights, "out"), 0, kHidden)),
      out_bias_(blob_values(layer_named(weights, "out"), 1, 1).front()) {}

bool InitModelTeacher::recognises(const float* values) const {
  // logit = out bias + Σ over hidden units of out weight × ReLU(row · values + hidden bias),
  // summed in this fixed order.
  float logit = out_bias_;
  for (int h = 0; h < kHidden; ++h) {
    const float* row = hidden_weights_.data() + static_cast<size_t>(h) * kSampleValues;
    float sum = hidden_biases_[static_cast<size_t>(h)];
    for (size_t i = 0; i < kSampleValues; ++i) sum += row[i] * values[i];
    logit += out_weights_[static_cast<size_t>(h)] * std::max(sum, 0.0f);
  }
  // Sigmoid above 0.5 is the same as a logit above 0; a logit of exactly 0 gives 0.5 and counts as
  // not recognised.
  return 1.0f / (1.0f + std::exp(-logit)) > 0.5f;
}

std::optional<InitModelTeacher> positives_teacher(const Settings& settings) {
  if (!settings.contains("POSITIVES_FROM_INIT_MODEL") ||
      settings.integer("POSITIVES_FROM_INIT_MODEL") == 0) {
    return std::nullopt;
  }
  // ROOT_DIR is joined to the file name without a separator.
  const std::string path = settings.at("ROOT_DIR") + "init_wb.txt";
  try {
    return InitModelTeacher(read_weights_text(path));
  } catch (const ModelFileError& error) {
    print_line(std::string("no pick-ups kept by the factory model: ") + error.what());
    return std::nullopt;
  }
}

bool load_recognised_positive(const InitModelTeacher& teacher, int dir_fd, const std::string& name,
                              caffe::Datum& datum) {
  // Loading into a local keeps `datum` unchanged when the window cannot be read or is not
  // recognised.
  caffe::Datum candidate;
  if (!load_sample_datum_at(dir_fd, name, 1, false, candidate) ||
      !teacher.recognises(candidate.float_data().data())) {
    return false;
  }
  datum = std::move(candidate);
  return true;
}

}  // namespace kelmo
