// A text network description built into a network for testing and for
// training (as the evaluation and the trainer build theirs), then run
// forward (and backward when training). A description that does not make
// a network must be refused with a message (caught here as CaffeDied).
#include <cstdint>
#include <string>

#include "caffe/caffe.hpp"
#include "caffe_died.h"
#include "caffe_fixture.h"
#include "fuzz_support.h"
#include "util/proto_files.hpp"

namespace {

// Networks whose blobs could not be allocated on any phone are left out:
// refusing them is the allocator's business, not the reader's. The bounds
// still let every layer type take any shape of the trainer's size.
constexpr int64_t kMaxInputValues = 8192;
constexpr uint32_t kMaxBatch = 64;
constexpr uint32_t kMaxOutputs = 96;
constexpr int kMaxInnerProducts = 2;
constexpr int kMaxRunValues = 1 << 20;

bool shape_is_small(const caffe::BlobShape& shape) {
  int64_t values = 1;
  for (const int64_t dim : shape.dim()) {
    if (dim < 0 || dim > kMaxInputValues) return true;  // refused by the reader
    values *= dim;
    if (values > kMaxInputValues) return false;
  }
  return true;
}

bool is_affordable(const caffe::NetParameter& net) {
  if (net.input_size() > 4 || net.input_shape_size() > 4 || net.input_dim_size() > 16) return false;
  for (const auto& shape : net.input_shape()) {
    if (!shape_is_small(shape)) return false;
  }
  caffe::BlobShape dims;
  for (const int dim : net.input_dim()) dims.add_dim(dim);
  if (!shape_is_small(dims)) return false;
  int inner_products = 0;
  for (const caffe::LayerParameter& layer : net.layer()) {
    if (layer.has_inner_product_param()) {
      if (++inner_products > kMaxInnerProducts) return false;
      if (layer.inner_product_param().num_output() > kMaxOutputs) return false;
    }
    if (layer.has_data_param() && layer.data_param().batch_size() > kMaxBatch) return false;
    if (layer.has_input_param()) {
      if (layer.input_param().shape_size() > 4) return false;
      for (const auto& shape : layer.input_param().shape()) {
        if (!shape_is_small(shape)) return false;
      }
    }
  }
  return true;
}

int run_values(const caffe::Net<float>& net) {
  int64_t values = 0;
  for (const auto& blob : net.blobs()) values += blob->count();
  return values > kMaxRunValues ? kMaxRunValues : static_cast<int>(values);
}

void build_and_run(const std::string& path, caffe::Phase phase) {
  try {
    caffe::Net<float> net(path, phase);
    if (run_values(net) >= kMaxRunValues) return;
    if (phase == caffe::TRAIN) {
      net.ForwardBackward();
    } else {
      net.Forward();
    }
  } catch (const kelmo_fuzz::CaffeDied&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelmo_fuzz::silence_stdout();
  kelmo_fuzz::set_up_caffe_files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path =
      kelmo_fuzz::write_scratch_file("fuzzed.prototxt", kelmo_fuzz::as_view(data, size));
  caffe::NetParameter parsed;
  std::string error;
  if (!caffe::internal::ParseTextProtoFile(path, &parsed, &error)) return 0;
  if (!is_affordable(parsed)) return 0;
  build_and_run(path, caffe::TEST);
  build_and_run(path, caffe::TRAIN);
  return 0;
}
