/*
 * Tests how sample names map to classes, how the tally counts outcomes, how accuracy lines are
 * formatted and how a directory is scanned, using scorers that record their calls. Then
 * evaluate_model runs end to end on a small deploy network whose parameters are all zero but one
 * value, so every sample gets the same score. Weights files that are absent, truncated, empty or
 * carrying a mis-sized gradient must each produce a message and the zero result instead of ending
 * the process.
 */
#include "model/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>

#include <boost/filesystem.hpp>

#include "caffe/caffe.hpp"
#include "files/testing/test_support.h"
#include "model/net_descriptions.h"
#include "samples/testing/window_files.h"

namespace kelmo {
namespace {

using testing_support::pickup_window;
using testing_support::TempDir;
using testing_support::window_text;
using testing_support::write_file;

// Any first character but '2' makes an ordinary positive, even '0'; a "_" in a directory name does
// not count; "a_" is a positive with an empty key.
TEST(EvaluationTest, ClassesComeFromTheFileName) {
  const SampleName ordinary = classify_sample_name("/chunk/1_987");
  EXPECT_EQ(ordinary.sample_class, SampleClass::kPositive);
  EXPECT_EQ(ordinary.key, "987");
  const SampleName aod = classify_sample_name("/chunk/2_987");
  EXPECT_EQ(aod.sample_class, SampleClass::kAodPositive);
  EXPECT_EQ(aod.key, "987");
  EXPECT_EQ(classify_sample_name("/chunk/0_123").sample_class, SampleClass::kPositive);
  EXPECT_EQ(classify_sample_name("/chunk/neg_file_chunk_0").sample_class, SampleClass::kNegative);
  EXPECT_EQ(classify_sample_name("/x_y/n").sample_class, SampleClass::kNegative);
  EXPECT_EQ(classify_sample_name("a_").key, "");
}

// Key 987: positive hit at 0.9, aod miss at 0.1. Key 123: 0.9 then 0.2, so the last is a miss.
// That gives pos_amount 2 with 1 correct. Negatives: 0.1 hit, 0.7 miss, NaN miss, so neg_acc is
// 1/3.
TEST(EvaluationTest, TallyKeepsTheLastOutcomeOfAKeyAndCountsEveryNegative) {
  EvaluationTally tally;
  tally.add(classify_sample_name("1_987"), 0.9f);
  tally.add(classify_sample_name("2_987"), 0.1f);
  tally.add(classify_sample_name("0_123"), 0.9f);
  tally.add(classify_sample_name("1_123"), 0.2f);  // same key, scored last
  tally.add(classify_sample_name("neg_a"), 0.1f);
  tally.add(classify_sample_name("neg_a"), 0.7f);
  tally.add(classify_sample_name("neg_b"), std::nanf(""));
  const EvaluationResult result = tally.result();
  EXPECT_EQ(result.pos_amount, 2);
  EXPECT_EQ(result.pos_pred_correct, 1);
  EXPECT_EQ(result.aod_amount, 1);
  EXPECT_EQ(result.aod_pred_correct, 0);
  EXPECT_FLOAT_EQ(result.neg_acc, 1.0f / 3.0f);
}

// NaN on "1_2" is a miss too, so no positive counts as correct.
TEST(EvaluationTest, HalfIsAMissForPositivesAndAHitForNegatives) {
  EvaluationTally tally;
  tally.add(classify_sample_name("1_1"), 0.5f);
  tally.add(classify_sample_name("2_1"), 0.5f);
  tally.add(classify_sample_name("neg"), 0.5f);
  tally.add(classify_sample_name("1_2"), std::nanf(""));
  const EvaluationResult result = tally.result();
  EXPECT_EQ(result.pos_pred_correct, 0);
  EXPECT_EQ(result.aod_pred_correct, 0);
  EXPECT_EQ(result.neg_acc, 1.0f);
}

// A tally with only negatives prints "nan" for both positive lines; with only positives, 2 hits of
// 3 print as 0.666667 and neg_acc is NaN.
TEST(EvaluationTest, AccuracyLinesShowNanForAClassWithoutFiles) {
  EvaluationTally only_negatives;
  only_negatives.add(classify_sample_name("neg"), 0.1f);
  EXPECT_EQ(format_accuracy_lines(only_negatives.result()),
            "pos acc: nan\naod pos acc: nan\nneg acc: 1\n");
  EvaluationTally only_positives;
  only_positives.add(classify_sample_name("1_1"), 0.9f);
  only_positives.add(classify_sample_name("1_2"), 0.9f);
  only_positives.add(classify_sample_name("1_3"), 0.1f);
  const EvaluationResult result = only_positives.result();
  EXPECT_TRUE(std::isnan(result.neg_acc));
  EXPECT_EQ(format_accuracy_lines(result), "pos acc: 0.666667\naod pos acc: nan\nneg acc: nan\n");
}

TEST(EvaluationTest, EmptyOrMissingDirectoryGivesZeroCounts) {
  TempDir dir;
  int scored = 0;
  const SampleScorer scorer = [&](const std::vector<float>&) { return ++scored, 0.9f; };
  // The second target, a missing directory with a trailing slash, must give the same output as the
  // empty one.
  for (const std::string& target : {dir.path(), dir / "absent/"}) {
    testing::internal::CaptureStdout();
    const EvaluationResult result = evaluate_directory(target, scorer);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\nno data in target '" + target + "'\n");
    EXPECT_EQ(result.pos_amount, 0);
    EXPECT_EQ(result.pos_pred_correct, 0);
    // The zero result carries neg_acc 0, not NaN, because the tally is never used.
    EXPECT_EQ(result.neg_acc, 0.0f);
  }
  EXPECT_EQ(scored, 0);
}

// Three regular files are counted while the subdirectory is not, yet only the 120-value window
// reaches the scorer. The 126- and 3-value files are named and skipped, and with no negative
// scored neg_acc is NaN.
TEST(EvaluationTest, FilesWithoutExactly120ValuesAreLeftOut) {
  TempDir dir;
  write_file(dir / "1_10", window_text(pickup_window()));
  write_file(dir / "1_11", window_text(pickup_window()) + "1,2,3,4,5,6\n");
  write_file(dir / "neg_a", "1,2,3\n");
  boost::filesystem::create_directory(dir / "subdir");
  std::vector<size_t> sizes;
  testing::internal::CaptureStdout();
  const EvaluationResult result = evaluate_directory(dir.path(), [&](const std::vector<float>& v) {
    sizes.push_back(v.size());
    return 0.9f;
  });
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(sizes, std::vector<size_t>{120});
  EXPECT_EQ(output.substr(0, 2), "3\n");
  EXPECT_NE(output.find("skipping sample file '" + (dir / "1_11") + "': 126 values, not 120\n"),
            std::string::npos);
  EXPECT_NE(output.find("skipping sample file '" + (dir / "neg_a") + "': 3 values, not 120\n"),
            std::string::npos);
  EXPECT_EQ(result.pos_amount, 1);
  EXPECT_TRUE(std::isnan(result.neg_acc));
}

// A deploy network whose score is sigmoid(out_bias) for every sample.
void write_constant_model(const std::string& root, const std::string& path, float out_bias) {
  // The network is built from the same deploy description the tests hand evaluate_model.
  caffe::Net<float> net(root + "kelmo_fc_deploy.prototxt", caffe::TEST);
  // Every parameter is zeroed first, so nothing but the one value set below can shape the score.
  for (caffe::Blob<float>* blob : net.learnable_params()) {
    std::fill(blob->mutable_cpu_data(), blob->mutable_cpu_data() + blob->count(), 0.0f);
  }
  // Only the first value of the fourth learnable blob is set, so every sample gets the same score.
  net.learnable_params()[3]->mutable_cpu_data()[0] = out_bias;
  caffe::NetParameter param;
  net.ToProto(&param);
  caffe::WriteProtoToBinaryFile(param, path);
}

class EvaluateModelTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(root_ / "kelmo_fc_deploy.prototxt", deploy_net_description());
    settings_.insert("ROOT_DIR", root_.path());
    settings_.insert("DEPLOY_PROTOTXT_NAME", "kelmo_fc_deploy.prototxt");
    boost::filesystem::create_directory(root_ / "samples");
    write_file(root_ / "samples/1_10", window_text(pickup_window()));
    write_file(root_ / "samples/2_10", window_text(pickup_window()));
    write_file(root_ / "samples/neg_a", window_text(pickup_window(0.1f)));
  }

  TempDir root_;
  Settings settings_;
};

// With bias 3 the score is sigmoid(3), about 0.95, so both positives hit and the negative misses.
// With bias 0 it is exactly 0.5, a miss for positives and a hit for the negative.
TEST_F(EvaluateModelTest, ScoresEverySampleWithTheDeployNetwork) {
  write_constant_model(root_.path(), root_ / "high.caffemodel", 3.0f);
  write_constant_model(root_.path(), root_ / "half.caffemodel", 0.0f);
  testing::internal::CaptureStdout();
  const EvaluationResult high =
      evaluate_model(settings_, root_ / "high.caffemodel", root_ / "samples");
  const EvaluationResult half =
      evaluate_model(settings_, root_ / "half.caffemodel", root_ / "samples");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "3\npos acc: 1\naod pos acc: 1\nneg acc: 0\n"
            "3\npos acc: 0\naod pos acc: 0\nneg acc: 1\n");
  EXPECT_EQ(high.pos_pred_correct, 1);
  EXPECT_EQ(high.aod_pred_correct, 1);
  EXPECT_EQ(half.pos_amount, 1);
  EXPECT_EQ(half.pos_pred_correct, 0);
  EXPECT_EQ(half.neg_acc, 1.0f);
}

TEST_F(EvaluateModelTest, MissingOrBrokenWeightsGiveZeroCountsInsteadOfEndingTheRun) {
  write_constant_model(root_.path(), root_ / "good.caffemodel", 3.0f);
  const std::string good = testing_support::read_file(root_ / "good.caffemodel");
  // Half of a valid weights file, so it is cut off partway through.
  write_file(root_ / "truncated.caffemodel", good.substr(0, good.size() / 2));
  write_file(root_ / "empty.caffemodel", "");
  // Whole weights with a stored gradient of the wrong size, which Caffe's
  // loader would end the process on.
  caffe::NetParameter stray_diff;
  caffe::ReadProtoFromBinaryFileOrDie(root_ / "good.caffemodel", &stray_diff);
  for (caffe::LayerParameter& layer : *stray_diff.mutable_layer()) {
    // Two diff values are appended to the second blob of layer "out".
    if (layer.name() == "out") layer.mutable_blobs(1)->add_diff(1.0f);
    if (layer.name() == "out") layer.mutable_blobs(1)->add_diff(2.0f);
  }
  caffe::WriteProtoToBinaryFile(stray_diff, root_ / "stray_diff.caffemodel");
  // Each of these must give the message and the zero result, and must not end the process.
  for (const char* name :
       {"absent.caffemodel", "truncated.caffemodel", "empty.caffemodel", "stray_diff.caffemodel"}) {
    testing::internal::CaptureStdout();
    const EvaluationResult result = evaluate_model(settings_, root_ / name, root_ / "samples");
    const std::string output = testing::internal::GetCapturedStdout();
    // rfind from position 0 checks that the output starts with the message.
    EXPECT_EQ(output.rfind("cannot evaluate, weights not loaded: ", 0), 0u) << output;
    // The message must name the weights file that failed.
    EXPECT_NE(output.find(name), std::string::npos) << output;
    EXPECT_EQ(result.pos_amount, 0);
    EXPECT_EQ(result.aod_amount, 0);
    EXPECT_EQ(result.neg_acc, 0.0f);
  }
}

}  // namespace
}  // namespace kelmo
