/*
 * Sets a parameter blob's starting values by filler type and ends the process on a type it does
 * not know or on bad gaussian settings. Gaussian draws and RandomUint both use the generator
 * caffe_rng returns, so they consume one shared stream.
 */
#include "filler.hpp"

#include <boost/random/normal_distribution.hpp>
#include <boost/random/variate_generator.hpp>

#include <algorithm>

#include "caffe/util/rng.hpp"
#include "fatal.hpp"

namespace caffe {
namespace internal {

void FillBlob(const FillerParameter& param, const std::string& layer_name, Blob<float>* blob) {
  float* data = blob->mutable_cpu_data();
  const int count = blob->count();
  if (param.type() == "constant") {
    std::fill(data, data + count, param.value());
    return;
  }
  if (param.type() == "gaussian") {
    // Written as !(std > 0), the test also rejects a NaN std.
    if (!(param.std() > 0)) Die("layer '", layer_name, "': gaussian filler needs std > 0");
    // Any sparse value of zero or more is refused, so only a negative one passes.
    if (param.sparse() >= 0)
      Die("layer '", layer_name, "': sparse gaussian fillers are not supported");
    // The same distribution and generator adaptor as Caffe, so that a given
    // random_seed gives the same initial weights.
    boost::normal_distribution<float> distribution(param.mean(), param.std());
    boost::variate_generator<rng_t*, boost::normal_distribution<float> > draw(caffe_rng(),
                                                                              distribution);
    // Values are drawn in index order, so the weights depend on how many draws came before this
    // blob.
    for (int i = 0; i < count; ++i) data[i] = draw();
    return;
  }
  Die("layer '", layer_name, "': unknown filler type '", param.type(),
      "' (known types: constant, gaussian)");
}

unsigned int RandomUint() {
  return (*caffe_rng())();
}

}  // namespace internal
}  // namespace caffe
