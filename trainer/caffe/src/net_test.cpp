/*
 * Checks Net against a small reference network and its LMDB of records. The deploy net with
 * trained weights must reproduce stored probabilities, and the train net must serialise back byte
 * for byte to its model file. The data layer must serve records in key order across batches.
 * Further tests cover layer choice by phase, level and stages, and weight files with legacy
 * four-axis shapes. Death tests expect exit code 1 with a given message for descriptions,
 * databases and weight files that cannot make a working network. Each test first creates a
 * ScratchDir and then opens its files by relative path.
 */
#include "caffe/net.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "caffe/util/db.hpp"
#include "caffe/util/io.hpp"
#include "scratch_dir.hpp"

namespace caffe {
namespace {

using ::testing::ExitedWithCode;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// Every record of the reference database, decoded with protobuf.
std::vector<Datum> ReadRecords() {
  // LMDB cursors walk keys in sorted order, which the data layer test relies on. The result of
  // ParseFromString is not checked here.
  std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
  db->Open("data/tiny_lmdb", db::READ);
  std::unique_ptr<db::Cursor> cursor(db->NewCursor());
  std::vector<Datum> records;
  for (; cursor->valid(); cursor->Next()) {
    records.emplace_back();
    records.back().ParseFromString(cursor->value());
  }
  return records;
}

TEST(CaffeNetTest, DeployNetReproducesTheReferenceProbabilities) {
  ScratchDir dir;
  // The deploy description yields exactly one input, the Input layer's top, and one unread blob
  // that serves as the output.
  Net<float> net("deploy.prototxt", TEST);
  net.CopyTrainedLayersFrom("snapshots/tiny_iter_2000.caffemodel");
  ASSERT_EQ(net.input_blobs().size(), 1u);
  ASSERT_EQ(net.output_blobs().size(), 1u);
  Blob<float>* input = net.input_blobs()[0];
  // Resizing the input alone is not enough. net.Reshape lets every layer resize its tops for one
  // item of 120 values.
  input->Reshape(1, 1, 1, 120);
  net.Reshape();
  const std::vector<Datum> records = ReadRecords();
  const std::vector<testing::ReferenceRecord> expected = testing::ReadReferenceProbabilities();
  ASSERT_EQ(records.size(), expected.size());
  int correct = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    std::copy(records[i].float_data().begin(), records[i].float_data().end(),
              input->mutable_cpu_data());
    // The first value of the only output is read as the probability of label 1.
    const float prob = net.Forward()[0]->cpu_data()[0];
    ASSERT_NEAR(prob, expected[i].prob, 1e-6) << expected[i].key;
    // An item counts when thresholding at 0.5 agrees with the label. 4989 of the 5000 records
    // gives the 99.78 % noted below.
    correct += (prob > 0.5f) == (records[i].label() == 1);
  }
  EXPECT_EQ(correct, 4989);  // 99.78 %
}

TEST(CaffeNetTest, TrainNetWithTrainedWeightsSerialisesToTheReferenceModel) {
  ScratchDir dir;
  Net<float> net("train.prototxt", TRAIN);
  net.CopyTrainedLayersFrom("snapshots/tiny_iter_2000.caffemodel");
  NetParameter param;
  // The result must equal the snapshot file byte for byte, so ToProto may neither lose nor reorder
  // any field.
  net.ToProto(&param);
  // Phase, loss weight, layer parameters, blob shapes and packed data.
  EXPECT_EQ(param.SerializeAsString(), ReadFile("snapshots/tiny_iter_2000.caffemodel"));

  const std::vector<Blob<float>*>& params = net.learnable_params();
  // There are four learnable blobs: the weight and bias of fc1 (84 outputs over 120 inputs) and of
  // out (1 output over 84).
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[0]->shape(), (std::vector<int>{84, 120}));
  EXPECT_EQ(params[1]->shape(), (std::vector<int>{84}));
  EXPECT_EQ(params[2]->shape(), (std::vector<int>{1, 84}));
  EXPECT_EQ(params[3]->shape(), (std::vector<int>{1}));
  EXPECT_EQ(net.output_blobs().size(), 1u);
  // The loss is the only blob no layer reads, so it is the single output.
  EXPECT_EQ(net.blob_names()[net.output_blob_indices()[0]], "loss");
  EXPECT_EQ(net.blob_by_name("label")->shape(), (std::vector<int>{64}));
  // The train net has no blob named prob, so the lookup returns an empty pointer.
  EXPECT_FALSE(net.blob_by_name("prob"));
}

TEST(CaffeNetTest, DataLayerReadsInKeyOrderAndWrapsWithinABatch) {
  ScratchDir dir;
  const std::vector<Datum> records = ReadRecords();
  Net<float> net("train.prototxt", TRAIN);
  const Blob<float>& data = *net.blob_by_name("data");
  const Blob<float>& label = *net.blob_by_name("label");
  ASSERT_EQ(data.shape(), (std::vector<int>{64, 1, 1, 120}));
  float loss = 0;
  // Eighty passes of 64 items run past the 5000 records, and only batches 0, 78 and 79 are
  // checked.
  for (int batch = 0; batch <= 79; ++batch) {
    net.Forward(&loss);
    if (batch != 0 && batch != 78 && batch != 79) continue;
    // Batch 78 holds records 4992..4999 and then 0..55.
    for (int item = 0; item < 64; ++item) {
      // The index wraps modulo the record count. Batch 78, item 8 is 4992 + 8 = 5000, which is
      // record 0. Batch 79 starts at 5056 mod 5000 = 56, continuing where batch 78 stopped instead
      // of restarting.
      const Datum& record = records[(batch * 64 + item) % records.size()];
      ASSERT_EQ(label.cpu_data()[item], record.label()) << batch << "/" << item;
      for (int i = 0; i < 120; ++i) {
        // Items lie contiguously, 120 values each.
        ASSERT_EQ(data.cpu_data()[item * 120 + i], record.float_data(i)) << batch << "/" << item;
      }
    }
  }
}

TEST(CaffeNetTest, StateRulesChooseTheLayers) {
  ScratchDir dir;
  WriteFile("rules.prototxt", R"(
    name: "rules"
    layer { name: "in" type: "Input" top: "x" input_param { shape { dim: 2 dim: 3 } } }
    layer { name: "train_only" type: "ReLU" bottom: "x" top: "x" include { phase: TRAIN } }
    layer { name: "not_test" type: "ReLU" bottom: "x" top: "x" exclude { phase: TEST } }
    layer { name: "deep" type: "ReLU" bottom: "x" top: "x" include { min_level: 2 } }
    layer { name: "staged" type: "ReLU" bottom: "x" top: "x" include { stage: "a" stage: "b" } }
    layer { name: "unstaged" type: "ReLU" bottom: "x" top: "x" include { not_stage: "a" } }
    layer { name: "out" type: "Sigmoid" bottom: "x" top: "y" }
  )");
  // In TEST with no stages, train_only needs TRAIN, not_test is excluded in TEST, deep needs level
  // 2, and staged needs stages a and b. unstaged stays because stage a is absent.
  Net<float> test_net("rules.prototxt", TEST);
  EXPECT_EQ(test_net.layer_names(), (std::vector<std::string>{"in", "unstaged", "out"}));
  const std::vector<std::string> stages = {"a", "b"};
  // In TRAIN at level 3 with stages a and b, every rule passes except unstaged's not_stage a. The
  // ReLUs chain in place on x, and each read is followed by AppendTop making x readable again.
  Net<float> train_net("rules.prototxt", TRAIN, 3, &stages);
  EXPECT_EQ(train_net.layer_names(),
            (std::vector<std::string>{"in", "train_only", "not_test", "deep", "staged", "out"}));
  // Sigmoid keeps the 2 x 3 shape of x.
  EXPECT_EQ(train_net.output_blobs()[0]->shape(), (std::vector<int>{2, 3}));
}

TEST(CaffeNetDeathTest, DescriptionsThatMakeNoNetworkAreRefused) {
  ScratchDir dir;
  // Each description is written to a file and built in the TEST phase, and construction must die.
  const auto net_from = [](const std::string& text) {
    WriteFile("net.prototxt", text);
    Net<float> net("net.prototxt", TEST);
  };
  EXPECT_EXIT(net_from(R"(layer { name: "a" type: "Convolution" top: "x" })"), ExitedWithCode(1),
              "layer 'a' has unknown layer type 'Convolution' \\(known types: Data, ");
  EXPECT_EXIT(net_from(R"(layer { name: "a" type: "ReLU" bottom: "x" top: "x" })"),
              ExitedWithCode(1), "layer 'a': unknown bottom blob 'x'");
  EXPECT_EXIT(net_from(R"(
    layer { name: "in" type: "Input" top: "x" input_param { shape { dim: 1 } } }
    layer { name: "a" type: "Sigmoid" bottom: "x" top: "y" }
    layer { name: "b" type: "Sigmoid" bottom: "x" top: "z" })"),
              ExitedWithCode(1), "blob 'x' is read by both layer 'a' and layer 'b'");
  // The bottom-count complaint comes from the layer, since the net itself accepts a layer with no
  // bottoms.
  EXPECT_EXIT(net_from(R"(layer { name: "fc" type: "InnerProduct" top: "x" })"), ExitedWithCode(1),
              "takes 1 bottom blob\\(s\\), not 0");
  EXPECT_EXIT(net_from(R"(
    layer { name: "in" type: "Input" top: "x" input_param { shape { dim: 1 dim: 4 } } }
    layer { name: "fc" type: "InnerProduct" bottom: "x" top: "y"
            inner_product_param { num_output: 2 weight_filler { type: "xavier" } } })"),
              ExitedWithCode(1), "layer 'fc': unknown filler type 'xavier'");
  EXPECT_EXIT(net_from(R"(layers { })"), ExitedWithCode(1), "pre-1.0 'layers' form");
  // In TEST no layer of train.prototxt produces data, so construction dies before Forward runs.
  EXPECT_EXIT(Net<float>("train.prototxt", TEST).Forward(), ExitedWithCode(1),
              "layer 'fc1': unknown bottom blob 'data'");
  // This runs in the parent process, so the database is gone for the last check, where the TRAIN
  // net's data layer fails to open it.
  std::filesystem::remove_all("data/tiny_lmdb");
  EXPECT_EXIT(Net<float>("train.prototxt", TRAIN), ExitedWithCode(1),
              "cannot open LMDB 'data/tiny_lmdb': No such file or directory");
}

TEST(CaffeNetTest, ReadsWeightsWithTheOlderFourAxisShapes) {
  ScratchDir dir;
  NetParameter model;
  ReadProtoFromBinaryFileOrDie("snapshots/tiny_iter_2000.caffemodel", &model);
  // Files older than BlobShape give 4-D shapes padded with leading ones.
  for (LayerParameter& layer : *model.mutable_layer()) {
    for (BlobProto& blob : *layer.mutable_blobs()) {
      std::vector<int> dims(blob.shape().dim().begin(), blob.shape().dim().end());
      // Pads to four axes at the front: 84 x 120 becomes 1 x 1 x 84 x 120, and a bias of 84
      // becomes 1 x 1 x 1 x 84.
      dims.insert(dims.begin(), 4 - dims.size(), 1);
      // Dropping the shape message leaves only num, channels, height and width.
      blob.clear_shape();
      blob.set_num(dims[0]);
      blob.set_channels(dims[1]);
      blob.set_height(dims[2]);
      blob.set_width(dims[3]);
    }
  }
  WriteProtoToBinaryFile(model, "legacy.caffemodel");
  Net<float> legacy("deploy.prototxt", TEST);
  legacy.CopyTrainedLayersFrom("legacy.caffemodel");
  Net<float> current("deploy.prototxt", TEST);
  current.CopyTrainedLayersFrom("snapshots/tiny_iter_2000.caffemodel");
  for (size_t i = 0; i < current.learnable_params().size(); ++i) {
    const Blob<float>& a = *legacy.learnable_params()[i];
    const Blob<float>& b = *current.learnable_params()[i];
    // The loaded blobs must keep the net's own shapes, not the padded ones, and hold identical
    // values.
    EXPECT_EQ(a.shape(), b.shape());
    EXPECT_TRUE(std::equal(a.cpu_data(), a.cpu_data() + a.count(), b.cpu_data()));
  }
}

TEST(CaffeNetDeathTest, DatabasesThatDoNotFitAreRefused) {
  ScratchDir dir;
  const auto write_db = [](const std::string& name, const std::vector<std::string>& values) {
    std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
    db->Open(name, db::NEW);
    std::unique_ptr<db::Transaction> txn(db->NewTransaction());
    // Keys run k0, k1 and so on, and the message for a bad record names its key.
    for (size_t i = 0; i < values.size(); ++i) txn->Put("k" + std::to_string(i), values[i]);
    txn->Commit();
  };
  const auto net_on = [](const std::string& source, const std::string& backend = "LMDB") {
    std::string text = ReadFile("train.prototxt");
    // Each length equals the text it replaces: 14 for data/tiny_lmdb and for batch_size: 64, and
    // 13 for backend: LMDB. A batch of 2 makes the first Forward read both records.
    text.replace(text.find("data/tiny_lmdb"), 14, source);
    text.replace(text.find("batch_size: 64"), 14, "batch_size: 2");
    text.replace(text.find("backend: LMDB"), 13, "backend: " + backend);
    WriteFile("net.prototxt", text);
    Net<float> net("net.prototxt", TRAIN);
    net.Forward();
  };
  Datum datum;
  datum.set_channels(1);
  datum.set_height(1);
  datum.set_width(120);
  for (int i = 0; i < 120; ++i) datum.add_float_data(i);
  const std::string good = datum.SerializeAsString();
  // Same 1 x 1 x 120 shape, but with 121 values.
  datum.add_float_data(0);
  const std::string long_record = datum.SerializeAsString();
  datum.clear_float_data();
  // Raw bytes flagged as encoded replace the float values.
  datum.set_data(std::string(120, 'x'));
  datum.set_encoded(true);
  const std::string encoded = datum.SerializeAsString();

  write_db("empty", {});
  EXPECT_EXIT(net_on("empty"), ExitedWithCode(1), "LMDB 'empty' holds no records");
  write_db("mixed", {good, long_record});
  EXPECT_EXIT(net_on("mixed"), ExitedWithCode(1),
              "record 'k1' of LMDB 'mixed' has shape 1 x 1 x 120 and 121 values; every record "
              "must have the first record's shape 1 x 1 x 120");
  write_db("encoded", {good, encoded});
  EXPECT_EXIT(net_on("encoded"), ExitedWithCode(1), "record 'k1' .* holds an encoded image");
  // The second value does not parse as a Datum.
  write_db("garbage", {good, "\x0a\xff\xff"});
  EXPECT_EXIT(net_on("garbage"), ExitedWithCode(1), "record 'k1' of LMDB 'garbage' is not a Datum");
  EXPECT_EXIT(net_on("data/tiny_lmdb", "LEVELDB"), ExitedWithCode(1),
              "backend LEVELDB is not available; use backend: LMDB");
}

TEST(CaffeNetDeathTest, WeightsThatDoNotFitAreRefused) {
  ScratchDir dir;
  Net<float> net("deploy.prototxt", TEST);
  const std::string model = ReadFile("snapshots/tiny_iter_2000.caffemodel");
  // The first 1000 bytes of the model cannot be parsed.
  WriteFile("cut.caffemodel", model.substr(0, 1000));
  // EXPECT_EXIT runs each load in a child process, so this net is unchanged for the next check.
  EXPECT_EXIT(net.CopyTrainedLayersFrom("cut.caffemodel"), ExitedWithCode(1),
              "cannot parse 'cut.caffemodel' as a binary caffe.NetParameter");
  WriteFile("garbage.caffemodel", std::string(5000, '\x07'));
  EXPECT_EXIT(net.CopyTrainedLayersFrom("garbage.caffemodel"), ExitedWithCode(1),
              "'garbage.caffemodel'");
  // An empty file parses as an empty NetParameter, so no layer of the net gets weights.
  WriteFile("empty.caffemodel", "");
  EXPECT_EXIT(net.CopyTrainedLayersFrom("empty.caffemodel"), ExitedWithCode(1),
              "'empty.caffemodel' holds no weights for any layer of network 'TinyNet'");
  EXPECT_EXIT(net.CopyTrainedLayersFrom("missing.caffemodel"), ExitedWithCode(1),
              "cannot open 'missing.caffemodel'");

  NetParameter wider;
  ReadProtoFromBinaryFileOrDie("snapshots/tiny_iter_2000.caffemodel", &wider);
  // Layer 1 of the model is fc1. Its weight now has 85 x 120 = 10200 values against the net's 84 x
  // 120 = 10080.
  wider.mutable_layer(1)->mutable_blobs(0)->mutable_shape()->set_dim(0, 85);
  WriteProtoToBinaryFile(wider, "wider.caffemodel");
  EXPECT_EXIT(net.CopyTrainedLayersFrom("wider.caffemodel"), ExitedWithCode(1),
              "'wider.caffemodel': parameter 0 of layer 'fc1' has shape 85 120 \\(10200\\) but "
              "the network's has shape 84 120 \\(10080\\)");
  NetParameter short_data;
  ReadProtoFromBinaryFileOrDie("snapshots/tiny_iter_2000.caffemodel", &short_data);
  // Layer 3 is out, and removing one value of its weight leaves 83 for a shape of 84.
  short_data.mutable_layer(3)->mutable_blobs(0)->mutable_data()->RemoveLast();
  WriteProtoToBinaryFile(short_data, "short.caffemodel");
  EXPECT_EXIT(net.CopyTrainedLayersFrom("short.caffemodel"), ExitedWithCode(1),
              "parameter 0 of layer 'out' holds 83 values for its shape of 84");

  // Resizing the input to 100 values makes fc1 refuse during Reshape, since it was set up for 120.
  net.input_blobs()[0]->Reshape(1, 1, 1, 100);
  EXPECT_EXIT(net.Reshape(), ExitedWithCode(1),
              "layer 'fc1': input has 100 values per item but the layer was set up for 120");
}

}  // namespace
}  // namespace caffe
