/*
 * Tests the conversion of weights texts and the false pick-up arithmetic. A deploy network with
 * random filler weights is exported as a weights text, converted back by
 * write_model_from_weights_text and loaded into a second network, which must score sample inputs
 * like the first. Malformed texts must be refused with a message naming the fault, and must leave
 * no model file behind. is_weights_text must tell a text header from binary bytes and from a
 * missing file.
 */
#include "model_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "caffe/caffe.hpp"
#include "files/testing/test_support.h"
#include "model/net_descriptions.h"
#include "model/trained_weights.h"
#include "model/weight_export.h"

namespace kelmo {
namespace {

using testing_support::file_exists;
using testing_support::TempDir;
using testing_support::write_file;

// The deploy network with the fillers' random weights.
class DeployNet {
 public:
  explicit DeployNet(const TempDir& dir) {
    write_file(dir / "deploy.prototxt", deploy_net_description());
    net_.reset(new caffe::Net<float>(dir / "deploy.prototxt", caffe::TEST));
    // One sample of 120 values per forward pass. Reshape then carries that shape through every
    // layer.
    net_->input_blobs()[0]->Reshape(std::vector<int>{1, 1, 1, 120});
    net_->Reshape();
  }

  float score(const std::vector<float>& sample) {
    // Overwrites the start of the input blob, so a sample must hold no more than 120 values. The
    // score is the first output value.
    std::copy(sample.begin(), sample.end(), net_->input_blobs()[0]->mutable_cpu_data());
    net_->Forward();
    return net_->output_blobs()[0]->cpu_data()[0];
  }

  caffe::Net<float>& net() { return *net_; }

 private:
  std::unique_ptr<caffe::Net<float>> net_;
};

std::vector<float> sample(float phase) {
  std::vector<float> values(120);
  // Amplitude 5, with a frequency set by phase, so each phase gives a different input.
  for (size_t i = 0; i < values.size(); ++i) values[i] = 5.0f * std::sin(phase * (i + 1));
  return values;
}

TEST(WeightsTextModelTest, ScoresAsTheModelItWasExportedFrom) {
  TempDir dir;
  DeployNet original(dir);
  // Biases away from the fillers' constant, so that they count as well.
  float* bias = original.net().learnable_params()[1]->mutable_cpu_data();
  // Gives the 84 values of parameter 1 a repeating pattern from -0.05 (i % 7 = 0) to 0.07 (i % 7 =
  // 6), and parameter 3 gets 0.3.
  for (int i = 0; i < 84; ++i) bias[i] = 0.02f * (i % 7) - 0.05f;
  original.net().learnable_params()[3]->mutable_cpu_data()[0] = 0.3f;

  std::istringstream text(format_weights_text(7, original.net().learnable_params()));
  write_model_from_weights_text(text, dir / "model.caffemodel");

  DeployNet copy(dir);
  ASSERT_NO_THROW(load_trained_weights(dir / "model.caffemodel", copy.net()));
  for (float phase : {0.1f, 0.7f, 2.3f}) {
    const float expected = original.score(sample(phase));
    // A relative tolerance of 1e-4 plus 1e-6, so an expected score near zero still allows a tiny
    // rounding difference.
    EXPECT_NEAR(copy.score(sample(phase)), expected, 1e-4f * std::fabs(expected) + 1e-6f)
        << "phase " << phase;
  }
}

std::string header() {
  return "version=0\naxis='xyzxgygzg'\n2\n84 120 1 84\n";
}

std::string rows(int count, int values) {
  // rows(2, 3) gives "0.5 0.5 0.5 \n" twice.
  std::string text;
  for (int r = 0; r < count; ++r) {
    for (int v = 0; v < values; ++v) text += "0.5 ";
    text += "\n";
  }
  return text;
}

void expect_refused(const std::string& text, const std::string& reason) {
  TempDir dir;
  std::istringstream in(text);
  try {
    write_model_from_weights_text(in, dir / "model.caffemodel");
    ADD_FAILURE() << "accepted a text that should fail with: " << reason;
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
  }
  // A refused text must leave no model file, so nothing may be written before the whole text has
  // been parsed.
  EXPECT_FALSE(file_exists(dir / "model.caffemodel"));
}

TEST(WeightsTextModelTest, RefusesTextsOfAnotherShapeOrCutShort) {
  // Body order: 84 rows of 120 weights, 84 one-value bias rows, one row of 84 weights, then one
  // bias.
  const std::string whole = rows(84, 120) + rows(84, 1) + rows(1, 84) + rows(1, 1);
  expect_refused("a .caffemodel\n" + whole, "no version line");
  expect_refused("version=0\naxis='xyzxgygzg'\n3\n84 120 1 84\n" + whole, "two layers");
  expect_refused("version=0\naxis='xyzxgygzg'\n2\n84 100 1 84\n" + whole, "120-84-1");
  // The 84th weight row is one value short.
  expect_refused(header() + rows(83, 120) + rows(1, 119) + rows(84, 1) + rows(1, 84) + rows(1, 1),
                 "row 84 of fc1's weights holds 119 values");
  // The final single bias row is missing.
  expect_refused(header() + rows(84, 120) + rows(84, 1) + rows(1, 84), "ends inside out's bias");
  expect_refused(header() + rows(84, 120) + "0.5 x\n" + rows(83, 1) + rows(1, 84) + rows(1, 1),
                 "row 1 of fc1's biases holds text that is not a number");
}

TEST(WeightsTextModelTest, TellsWeightsTextsFromModels) {
  TempDir dir;
  write_file(dir / "wb.txt", header());
  write_file(dir / "model.caffemodel", std::string("\x0a\x02\x66\x63", 4));
  EXPECT_TRUE(is_weights_text(dir / "wb.txt"));
  EXPECT_FALSE(is_weights_text(dir / "model.caffemodel"));
  EXPECT_FALSE(is_weights_text(dir / "missing"));
}

TEST(FalsePickupsTest, CountsMisfiresPerHourOfWindows) {
  DeviceScore score;
  score.negative_files = 1000;
  score.result.neg_acc = 0.99f;
  // 10 misfires in 1000 windows of 0.4 s.
  EXPECT_DOUBLE_EQ(false_pickups_per_hour(score), 90.0);
  score.result.neg_acc = 1.0f;
  EXPECT_DOUBLE_EQ(false_pickups_per_hour(score), 0.0);
  score.negative_files = 0;
  // No negative windows gives NaN rather than a division by zero.
  EXPECT_TRUE(std::isnan(false_pickups_per_hour(score)));
}

}  // namespace
}  // namespace kelmo
