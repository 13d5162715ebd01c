/*
 * Tests the factory-model teacher against Caffe's own deploy network, and tests the dataset build
 * with POSITIVES_FROM_INIT_MODEL absent, 0, 1 and unreadable. factory_text makes weights whose
 * output depends only on accelerometer x at sample 0. turned_away_window makes windows that the
 * check refuses, so it is known in advance which ones are stored. The fixture writes four positive
 * windows, four negative windows and the weights text into a temporary directory. build() runs
 * build_lmdb_dataset and reads the LMDB back, keyed by sample name.
 */
#include "model/init_model_positives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>

#include <boost/filesystem.hpp>

#include "caffe/caffe.hpp"
#include "caffe/util/db.hpp"
#include "files/testing/test_support.h"
#include "model/dataset_builder.h"
#include "model/net_descriptions.h"
#include "model/weight_export.h"
#include "model/weights_text.h"
#include "samples/testing/window_files.h"

namespace kelmo {
namespace {

using testing_support::pickup_window;
using testing_support::TempDir;
using testing_support::window_text;
using testing_support::write_file;

// The weights text of a 120-84-1 network whose output is above 0.5
// exactly when accelerometer x at sample 0 is above 0.1.
std::string factory_text() {
  // These are the same shapes as the deploy network's parameters, so parse_weights_text and the
  // teacher's constructor accept the text.
  caffe::Blob<float> hidden(std::vector<int>{84, 120});
  caffe::Blob<float> hidden_bias(std::vector<int>{84});
  caffe::Blob<float> out(std::vector<int>{1, 84});
  caffe::Blob<float> out_bias(std::vector<int>{1});
  for (caffe::Blob<float>* blob : {&hidden, &hidden_bias, &out, &out_bias}) {
    std::fill_n(blob->mutable_cpu_data(), blob->count(), 0.0f);
  }
  // Only hidden unit 0 sees value 0, with weight 1 and bias 0, so logit = 10 × max(x0, 0) − 1.
  // That is above 0 exactly when x0 > 0.1: x0 = 5 gives 49 (recognised), and x0 = 0 gives −1 (not
  // recognised).
  hidden.mutable_cpu_data()[0] = 1.0f;
  out.mutable_cpu_data()[0] = 10.0f;
  out_bias.mutable_cpu_data()[0] = -1.0f;
  return format_weights_text(1, {&hidden, &hidden_bias, &out, &out_bias});
}

// A pick-up window that the positive-sample check turns away (accelerometer
// y and z steady), with accelerometer x at sample 0 set to `x0`.
std::vector<float> turned_away_window(float x0) {
  // Values 20–39 are held at 3 and values 40–59 at 9, with no swing in either; every other value
  // is 0.5.
  std::vector<float> values(120, 0.5f);
  std::fill(values.begin() + 20, values.begin() + 40, 3.0f);
  std::fill(values.begin() + 40, values.begin() + 60, 9.0f);
  values[0] = x0;
  return values;
}

// The deploy network with the fillers' random weights.
class DeployNet {
 public:
  explicit DeployNet(const TempDir& dir) {
    write_file(dir / "deploy.prototxt", deploy_net_description());
    // Built from the description alone, so fc1 and out hold the fillers' gaussian and constant
    // values.
    net_.reset(new caffe::Net<float>(dir / "deploy.prototxt", caffe::TEST));
    // The input is shaped for one 120-value sample per Forward.
    net_->input_blobs()[0]->Reshape(std::vector<int>{1, 1, 1, 120});
    net_->Reshape();
  }

  float score(const std::vector<float>& sample) {
    std::copy(sample.begin(), sample.end(), net_->input_blobs()[0]->mutable_cpu_data());
    net_->Forward();
    return net_->output_blobs()[0]->cpu_data()[0];
  }

  caffe::Net<float>& net() { return *net_; }

 private:
  std::unique_ptr<caffe::Net<float>> net_;
};

TEST(InitModelTeacherTest, JudgesAsTheDeployNetworkWithTheSameWeights) {
  TempDir dir;
  DeployNet net(dir);
  // The deploy network's parameters go through the same text format and parser as init_wb.txt, so
  // the teacher gets exactly those weights.
  std::istringstream text(format_weights_text(3, net.net().learnable_params()));
  const InitModelTeacher teacher(parse_weights_text(text));
  int above = 0;
  int below = 0;
  for (int k = 0; k < 200; ++k) {
    std::vector<float> sample(120);
    for (size_t i = 0; i < sample.size(); ++i) {
      // The values lie in about [−6, 6.6] and vary with both k and i, so the random weights give
      // scores on both sides of 0.5.
      sample[i] = 6.0f * std::sin(0.37f * static_cast<float>(k) * static_cast<float>(i + 1)) +
                  0.05f * static_cast<float>(k % 13);
    }
    const float score = net.score(sample);
    // Summed in another order; a score this close to the line may fall
    // either side of it.
    if (std::fabs(score - 0.5f) < 1e-4f) continue;
    (score > 0.5f ? above : below) += 1;
    // Only scores clear of the 1e-4 band around 0.5 are compared and counted.
    EXPECT_EQ(teacher.recognises(sample.data()), score > 0.5f) << "sample " << k << " " << score;
  }
  // Both answers must have been asked for.
  EXPECT_GT(above, 0);
  EXPECT_GT(below, 0);
}

class PositivesFromInitModelTest : public testing::Test {
 protected:
  void SetUp() override {
    // samples_ is the directory passed to build_lmdb_dataset; the lists sit in root_.
    samples_ = root_ / "chunk0";
    boost::filesystem::create_directory(samples_);
    // 1_100 has x0 = 5, a logit of 49, and is recognised. 1_200 has x0 = 0, a logit of −1, and is
    // not.
    write_file(samples_ + "/1_100", window_text(turned_away_window(5.0f)));  // recognised
    write_file(samples_ + "/1_200", window_text(turned_away_window(0.0f)));  // not recognised
    write_file(samples_ + "/1_300", window_text(pickup_window()));           // passes the check
    // Only two values, so this window cannot be loaded and is stored in no mode.
    write_file(samples_ + "/1_400", "0.5,0.5\n");                            // cut short
    std::string negatives;
    for (const char* name : {"neg_a", "neg_b", "neg_c", "neg_d"}) {
      write_file(samples_ + "/" + name, window_text(std::vector<float>(120, 0.25f)));
      // "\r\n" puts the '0' in the next-to-last position.
      negatives += std::string(name) + " 0\r\n";  // selected by its next-to-last character
    }
    write_file(root_ / "neg", negatives);
    write_file(root_ / "pos.txt", "1_100 1\n1_200 1\n1_300 1\n1_400 1\n");
    write_file(root_ / "init_wb.txt", factory_text());
  }

  Settings settings(const char* value) const {
    Settings settings;
    settings.insert("ROOT_DIR", root_.path());
    settings.insert("FILE_LIST_ALL", "all.txt");
    settings.insert("FILE_LIST_SQL", "pos.txt");
    settings.insert("LMDB_DIR", "lmdb");
    // nullptr leaves the key out, so that an absent key can be told apart from "0".
    if (value != nullptr) settings.insert("POSITIVES_FROM_INIT_MODEL", value);
    return settings;
  }

  // Builds the dataset (four negatives per four positives: no top-up) and
  // returns its records by sample name; `output` gets what was printed.
  std::map<std::string, std::string> build(const Settings& settings, std::string& output) {
    testing::internal::CaptureStdout();
    const int32_t stored = build_lmdb_dataset(settings, samples_, 1, root_ / "neg");
    output = testing::internal::GetCapturedStdout();
    std::map<std::string, std::string> records;
    std::unique_ptr<caffe::db::DB> db(caffe::db::GetDB("lmdb"));
    db->Open(root_ / "lmdb", caffe::db::READ);
    std::unique_ptr<caffe::db::Cursor> cursor(db->NewCursor());
    for (; cursor->valid(); cursor->Next()) {
      // Keeps what follows the first '_' of the key; the underscore inside a name such as "1_100"
      // survives.
      records[cursor->key().substr(cursor->key().find('_') + 1)] = cursor->value();
    }
    // The count build_lmdb_dataset returns must match the records actually read.
    EXPECT_EQ(stored, static_cast<int32_t>(records.size()));
    return records;
  }

  static std::vector<std::string> names(const std::map<std::string, std::string>& records) {
    std::vector<std::string> found;
    for (const auto& record : records) found.push_back(record.first);
    return found;
  }

  TempDir root_;
  std::string samples_;
};

TEST_F(PositivesFromInitModelTest, OffTheCheckAloneDecides) {
  std::string absent_output;
  const auto absent = build(settings(nullptr), absent_output);
  // Only 1_300 passes the check. 1_100 and 1_200 are turned away, and 1_400 cannot be read.
  EXPECT_EQ(names(absent), (std::vector<std::string>{"1_300", "neg_a", "neg_b", "neg_c", "neg_d"}));
  EXPECT_EQ(absent_output.find("factory model"), std::string::npos) << absent_output;
  std::string zero_output;
  // Map equality compares the names and every record's bytes.
  EXPECT_EQ(build(settings("0"), zero_output), absent);
  EXPECT_EQ(zero_output, absent_output);
}

TEST_F(PositivesFromInitModelTest, OnARecognisedPickUpIsStoredAsOne) {
  std::string output;
  const auto records = build(settings("1"), output);
  // 1_100 is added because x0 = 5; 1_200 stays out.
  EXPECT_EQ(names(records),
            (std::vector<std::string>{"1_100", "1_300", "neg_a", "neg_b", "neg_c", "neg_d"}));
  caffe::Datum datum;
  ASSERT_TRUE(datum.ParseFromString(records.at("1_100")));
  EXPECT_EQ(datum.label(), 1);
  EXPECT_EQ(datum.float_data_size(), 120);
  // The stored values are the window's own: x0 = 5, and 3 at index 20.
  EXPECT_EQ(datum.float_data(0), 5.0f);
  EXPECT_EQ(datum.float_data(20), 3.0f);
  EXPECT_NE(output.find("recognised by the factory model: 1\n"), std::string::npos) << output;
}

TEST_F(PositivesFromInitModelTest, AFactoryModelThatCannotBeReadIsNamedAndActsAsOff) {
  std::string off_output;
  const auto off = build(settings(nullptr), off_output);
  const std::string whole = factory_text();
  // Empty text, text cut in half, and unrelated text must each be refused.
  for (const std::string& text :
       {std::string(), whole.substr(0, whole.size() / 2), std::string("a .caffemodel\n")}) {
    write_file(root_ / "init_wb.txt", text);
    std::string output;
    // A refused file gives exactly the records of the setting switched off.
    EXPECT_EQ(build(settings("1"), output), off);
    // The message quotes the file's path.
    EXPECT_NE(
        output.find("no pick-ups kept by the factory model: '" + (root_ / "init_wb.txt") + "'"),
        std::string::npos)
        << output;
  }
  // A missing file must also be named, though the wording is not checked.
  boost::filesystem::remove(root_ / "init_wb.txt");
  std::string output;
  EXPECT_EQ(build(settings("1"), output), off);
  EXPECT_NE(output.find(root_ / "init_wb.txt"), std::string::npos) << output;
}

}  // namespace
}  // namespace kelmo
