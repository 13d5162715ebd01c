/*
 * Tests load_trained_weights and check_trained_weights against a deploy network built in a
 * temporary directory. The fixture's weights() sets every learnable value of the network to one
 * number and returns the network as a NetParameter. A test can write that to a file, set the
 * network to another value, load, and read first_value() to see whether the file's values arrived.
 * load_failure turns a thrown ModelFileError into its message and success into an empty string.
 */
#include "model/trained_weights.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caffe/caffe.hpp"
#include "caffe/util/io.hpp"
#include "files/testing/test_support.h"
#include "model/net_descriptions.h"

namespace kelmo {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

// A weights file must be checked before Caffe copies it, since Caffe ends
// the process on one that does not fit; these cases are the files a cut
// or foreign copy leaves where the trainer looks for weights.
class TrainedWeightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "deploy.prototxt", deploy_net_description());
    // The description must be on disk first, since Net reads it from that path.
    net_.reset(new caffe::Net<float>(dir_ / "deploy.prototxt", caffe::TEST));
  }

  // The network's own parameters, every value `value`.
  caffe::NetParameter weights(float value) {
    for (caffe::Blob<float>* blob : net_->learnable_params()) {
      for (int i = 0; i < blob->count(); ++i) blob->mutable_cpu_data()[i] = value;
    }
    caffe::NetParameter param;
    // ToProto takes the values as they stand now, so the returned message keeps `value` while
    // later calls change the network again.
    net_->ToProto(&param);
    return param;
  }

  float first_value() { return net_->learnable_params().front()->cpu_data()[0]; }

  // What load_trained_weights throws for the file at `path`; "" if nothing.
  std::string load_failure(const std::string& path) {
    try {
      load_trained_weights(path, *net_);
    } catch (const ModelFileError& error) {
      return error.what();
    }
    return std::string();
  }

  TempDir dir_;
  std::unique_ptr<caffe::Net<float>> net_;
};

TEST_F(TrainedWeightsTest, FittingWeightsAreCopiedIntoTheNetwork) {
  caffe::WriteProtoToBinaryFile(weights(0.25f), dir_ / "good.caffemodel");
  // Setting the network to 0 makes a later 0.25 proof that the values came from the file.
  weights(0.0f);
  EXPECT_EQ(load_failure(dir_ / "good.caffemodel"), "");
  EXPECT_FLOAT_EQ(first_value(), 0.25f);
}

TEST_F(TrainedWeightsTest, FilesThatAreNoWeightsAreRefusedByNameAndTheNetworkKept) {
  weights(0.5f);
  // The explicit length keeps all 19 bytes of the string.
  write_file(dir_ / "garbage.caffemodel", std::string("\xff\xff\xff\xff not a message", 19));
  EXPECT_EQ(load_failure(dir_ / "garbage.caffemodel"),
            "'" + dir_ / "garbage.caffemodel" + "' does not hold a caffe.NetParameter");
  EXPECT_EQ(load_failure(dir_ / "missing.caffemodel"),
            "cannot read '" + dir_ / "missing.caffemodel" + "': No such file or directory");
  // A directory passes stat and fails the regular-file test.
  EXPECT_EQ(load_failure(dir_.path()), "'" + dir_.path() + "' is not a regular file");
  // An empty file parses as an empty message, so it is refused by the check, not the reader.
  write_file(dir_ / "empty.caffemodel", "");
  EXPECT_EQ(load_failure(dir_ / "empty.caffemodel"),
            "'" + dir_ / "empty.caffemodel" + "': no weights for any layer of network '" +
                net_->name() + "'");
  EXPECT_FLOAT_EQ(first_value(), 0.5f) << "a refused file leaves the network as it was";
}

TEST_F(TrainedWeightsTest, WeightsOfAnotherShapeOrCountAreRefusedBeforeCaffeSeesThem) {
  const caffe::NetParameter param = weights(0.5f);
  int index = 0;
  while (index < param.layer_size() && param.layer(index).blobs_size() == 0) ++index;
  // `index` is now the first layer that stores blobs.
  ASSERT_LT(index, param.layer_size());

  caffe::NetParameter reshaped = param;
  caffe::BlobProto* blob = reshaped.mutable_layer(index)->mutable_blobs(0);
  // One more along the first axis makes ShapeEquals fail.
  blob->mutable_shape()->set_dim(0, blob->shape().dim(0) + 1);
  EXPECT_THROW(check_trained_weights(reshaped, *net_), ModelFileError);

  caffe::NetParameter cut = param;
  // The shape still fits; only the value count is one short.
  cut.mutable_layer(index)->mutable_blobs(0)->mutable_data()->RemoveLast();
  EXPECT_THROW(check_trained_weights(cut, *net_), ModelFileError);

  caffe::NetParameter extra = param;
  *extra.mutable_layer(index)->add_blobs() = param.layer(index).blobs(0);
  // The layer now stores one blob more than the network's layer has.
  EXPECT_THROW(check_trained_weights(extra, *net_), ModelFileError);

  caffe::NetParameter short_diff = param;
  // One gradient value against a blob of many values.
  short_diff.mutable_layer(index)->mutable_blobs(0)->add_diff(1.0f);
  EXPECT_THROW(check_trained_weights(short_diff, *net_), ModelFileError);

  EXPECT_NO_THROW(check_trained_weights(param, *net_));
  // The checks only read, so the network keeps its values.
  EXPECT_FLOAT_EQ(first_value(), 0.5f);
}

}  // namespace
}  // namespace kelmo
