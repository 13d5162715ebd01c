// Checks that files are whole models of the pick-up network: a weights
// file (.caffemodel or a candidate's scored copy) must parse and hold the
// parameters of "fc1" (84 x 120 weights, 84 biases) and "out" (84 weights,
// one bias); a solver state (.solverstate) must parse and hold Adam's two
// history blobs per parameter. A file cut short by a crash fails one or
// the other.
//
//   model_check FILE...     prints one line per bad file, exits 1 if any
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "caffe/proto/caffe.pb.h"

namespace {

constexpr int kParameterCounts[] = {84 * 120, 84, 84, 1};

int value_count(const caffe::BlobProto& blob) {
  return blob.double_data_size() > 0 ? blob.double_data_size() : blob.data_size();
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string check_weights(const std::string& bytes) {
  caffe::NetParameter net;
  if (!net.ParseFromString(bytes)) return "does not parse as a network";
  std::vector<const caffe::BlobProto*> blobs;
  for (const char* name : {"fc1", "out"}) {
    const caffe::LayerParameter* found = nullptr;
    for (const caffe::LayerParameter& layer : net.layer()) {
      if (layer.name() == name) found = &layer;
    }
    if (found == nullptr) return std::string("has no layer ") + name;
    if (found->blobs_size() != 2) return std::string("layer ") + name + " lacks parameters";
    for (const caffe::BlobProto& blob : found->blobs()) blobs.push_back(&blob);
  }
  for (size_t i = 0; i < blobs.size(); ++i) {
    if (value_count(*blobs[i]) != kParameterCounts[i]) return "holds a parameter cut short";
  }
  return std::string();
}

std::string check_state(const std::string& bytes) {
  caffe::SolverState state;
  if (!state.ParseFromString(bytes)) return "does not parse as a solver state";
  if (state.history_size() != 8) return "does not hold Adam's eight history blobs";
  for (int i = 0; i < state.history_size(); ++i) {
    if (value_count(state.history(i)) != kParameterCounts[i % 4])
      return "holds a history cut short";
  }
  return std::string();
}

}  // namespace

int main(int argc, char** argv) {
  int bad = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::printf("%s: cannot be read\n", path.c_str());
      ++bad;
      continue;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string problem =
        ends_with(path, ".solverstate") ? check_state(bytes) : check_weights(bytes);
    if (!problem.empty()) {
      std::printf("%s: %s\n", path.c_str(), problem.c_str());
      ++bad;
    }
  }
  return bad == 0 ? 0 : 1;
}
