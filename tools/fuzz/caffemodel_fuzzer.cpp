// A weights file loaded into the deploy network, as the candidate
// evaluation and the weight export load a .caffemodel: first through the
// trainer's own check (load_trained_weights), which must refuse with a
// message whatever Caffe's loader would end the process on, then through
// Caffe's loader itself (whose end of the process is caught here as
// CaffeDied). Whatever loads must give a probability.
#include <cmath>
#include <cstdint>
#include <string>

#include "caffe/caffe.hpp"
#include "caffe_died.h"
#include "caffe_fixture.h"
#include "fuzz_support.h"
#include "model/trained_weights.h"

namespace {

caffe::Net<float>& deploy_net() {
  static caffe::Net<float> net(kelmo_fuzz::kDeployNet, caffe::TEST);
  return net;
}

void check_forward(caffe::Net<float>& net) {
  caffe::Blob<float>* input = net.input_blobs()[0];
  float* values = input->mutable_cpu_data();
  for (int i = 0; i < input->count(); ++i) values[i] = static_cast<float>(i % 13) - 4.0f;
  const auto& outputs = net.Forward();
  if (outputs.size() != 1 || outputs[0]->count() != 1) kelmo_fuzz::fail("deploy: not one output");
  const float probability = outputs[0]->cpu_data()[0];
  if (!std::isnan(probability) && !(probability >= 0.0f && probability <= 1.0f)) {
    kelmo_fuzz::fail("deploy: the output is not a probability");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelmo_fuzz::silence_stdout();
  kelmo_fuzz::set_up_caffe_files();
  deploy_net();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path =
      kelmo_fuzz::write_scratch_file("candidate.caffemodel", kelmo_fuzz::as_view(data, size));
  caffe::Net<float>& net = deploy_net();
  bool accepted = false;
  try {
    kelmo::load_trained_weights(path, net);
    accepted = true;
  } catch (const kelmo::ModelFileError&) {
    // Refused: the trainer would not load it.
  } catch (const kelmo_fuzz::CaffeDied& died) {
    kelmo_fuzz::fail(std::string("weights: the trainer's check let Caffe end the process: ") +
                     died.what());
  }
  if (accepted) check_forward(net);
  try {
    net.CopyTrainedLayersFrom(path);
  } catch (const kelmo_fuzz::CaffeDied& died) {
    if (accepted) {
      kelmo_fuzz::fail(std::string("weights: the trainer's check passed a file Caffe refuses: ") +
                       died.what());
    }
    return 0;
  }
  check_forward(net);
  return 0;
}
