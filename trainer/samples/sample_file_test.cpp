#include "samples/sample_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/test_support.h"
#include "caffe/proto/caffe.pb.h"

namespace kelmo {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

// A 20-sample window with accelerometer y and z given per sample and the
// other axes at fixed values.
SampleVector window(const std::vector<float>& y, const std::vector<float>& z) {
  SampleVector v(kSampleValues, 0.5f);
  for (size_t k = 0; k < 20; ++k) {
    v[20 + k] = y[k];
    v[40 + k] = z[k];
  }
  return v;
}

std::vector<float> steady(float value) {
  return std::vector<float>(20, value);
}

std::string window_text(const SampleVector& v) {
  std::string text;
  for (size_t k = 0; k < 20; ++k) {
    for (size_t c = 0; c < 6; ++c) {
      text += std::to_string(v[c * 20 + k]) + (c < 5 ? "," : "\n");
    }
  }
  return text;
}

TEST(SampleFileTest, ParsesEachLineUpToFirstNonNumber) {
  TempDir dir;
  write_file(dir / "f", "1.5,-2,3e-1,0,0,0\n1, 2\n1,,2\n,1\n  7\n8,9");
  // Twelve values: 1.5 -2 0.3 0 0 0 | 1 2 | 1 | 7 | 8 9, read in columns of six.
  EXPECT_EQ(read_sample_file(dir / "f"), (SampleVector{1.5f, 1, -2, 2, 0.3f, 1, 0, 7, 0, 8, 0, 9}));
  EXPECT_TRUE(read_sample_file(dir / "missing").empty());
}

TEST(SampleFileTest, DatumNeedsExactly120Values) {
  TempDir dir;
  SampleVector values(kSampleValues);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 17) - 3.25f;
  write_file(dir / "ok", window_text(values));
  caffe::Datum datum;
  ASSERT_TRUE(load_sample_datum(dir / "ok", 0, true, datum));
  EXPECT_EQ(datum.channels(), 1);
  EXPECT_EQ(datum.height(), 1);
  EXPECT_EQ(datum.width(), 120);
  EXPECT_EQ(datum.label(), 0);
  EXPECT_EQ(SampleVector(datum.float_data().begin(), datum.float_data().end()), values);
  EXPECT_FALSE(datum.has_data());
  EXPECT_FALSE(datum.has_encoded());

  // 21 lines: 126 values.
  write_file(dir / "long", window_text(values) + "1,2,3,4,5,6\n");
  // An empty field stops its line short.
  std::string gap = window_text(values);
  gap.replace(0, gap.find(','), "");
  caffe::Datum untouched;
  EXPECT_FALSE(load_sample_datum(dir / "long", 0, false, untouched));
  EXPECT_FALSE(load_sample_datum(dir / "missing", 0, false, untouched));
  write_file(dir / "gap", gap);
  EXPECT_FALSE(load_sample_datum(dir / "gap", 0, false, untouched));
  EXPECT_EQ(untouched.ByteSizeLong(), 0u);
}

TEST(SampleFileTest, LongAndShortLinesMakeUpTheCount) {
  TempDir dir;
  std::string text;
  for (int k = 0; k < 20; ++k) {
    if (k == 3) {
      text += "1,2,3,4,5,6,7\n";
    } else if (k == 9) {
      text += "1,2,3,4,5\n";
    } else {
      text += "1,2,3,4,5,6\n";
    }
  }
  write_file(dir / "f", text);
  caffe::Datum datum;
  EXPECT_TRUE(load_sample_datum(dir / "f", 0, true, datum));
  // From line 4 to line 9 every value lands one column further on.
  EXPECT_EQ(datum.float_data(4), 7.0f);
  EXPECT_EQ(datum.float_data(20 + 4), 1.0f);
}

std::vector<float> numbers(const std::string& text) {
  std::vector<float> values;
  std::istringstream in(text);
  std::string value;
  while (std::getline(in, value, ',')) values.push_back(std::stof(value));
  return values;
}

// The cases live in a table of their own so that every implementation of
// the check is held to the same ones.
TEST(SampleFileTest, PositiveSampleCheckFollowsTheSharedCases) {
  std::ifstream cases(std::string(KELMO_SAMPLES_TESTDATA_DIR) + "/positive_sample_cases.txt");
  ASSERT_TRUE(cases);
  int count = 0;
  std::string line;
  while (std::getline(cases, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string verdict, name, y, z;
    ASSERT_TRUE(fields >> verdict >> name >> y >> z) << line;
    ASSERT_TRUE(verdict == "keep" || verdict == "reject") << line;
    const std::vector<float> y_values = numbers(y);
    const std::vector<float> z_values = numbers(z);
    ASSERT_EQ(y_values.size(), 20u) << name;
    ASSERT_EQ(z_values.size(), 20u) << name;
    EXPECT_EQ(reject_positive_sample(window(y_values, z_values)), verdict == "reject") << name;
    ++count;
  }
  EXPECT_GE(count, 15);
}

TEST(SampleFileTest, CheckAppliesToCheckedPositivesOnly) {
  TempDir dir;
  write_file(dir / "still", window_text(window(steady(3.0f), steady(9.0f))));
  caffe::Datum positive;
  EXPECT_FALSE(load_sample_datum(dir / "still", 1, true, positive));
  caffe::Datum unchecked;
  EXPECT_TRUE(load_sample_datum(dir / "still", 1, false, unchecked));
  caffe::Datum negative;
  EXPECT_TRUE(load_sample_datum(dir / "still", 0, true, negative));
  EXPECT_EQ(negative.label(), 0);
}

}  // namespace
}  // namespace kelmo
