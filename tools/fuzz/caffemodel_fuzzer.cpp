// A weights file loaded into the deploy network, as the candidate
// evaluation loads a candidate's .caffemodel, then one forward pass. A
// file that does not fit the network must be refused with a message (the
// layer's usual end of the process, caught here as CaffeDied); whatever
// loads must give a probability.
#include <cmath>
#include <cstdint>
#include <string>

#include "caffe/caffe.hpp"
#include "caffe_died.h"
#include "caffe_fixture.h"
#include "fuzz_support.h"

namespace {

caffe::Net<float>& deploy_net() {
  static caffe::Net<float> net(kelmo_fuzz::kDeployNet, caffe::TEST);
  return net;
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
  try {
    net.CopyTrainedLayersFrom(path);
  } catch (const kelmo_fuzz::CaffeDied&) {
    return 0;
  }
  caffe::Blob<float>* input = net.input_blobs()[0];
  float* values = input->mutable_cpu_data();
  for (int i = 0; i < input->count(); ++i) values[i] = static_cast<float>(i % 13) - 4.0f;
  const auto& outputs = net.Forward();
  if (outputs.size() != 1 || outputs[0]->count() != 1) kelmo_fuzz::fail("deploy: not one output");
  const float probability = outputs[0]->cpu_data()[0];
  if (!std::isnan(probability) && !(probability >= 0.0f && probability <= 1.0f)) {
    kelmo_fuzz::fail("deploy: the output is not a probability");
  }
  return 0;
}
