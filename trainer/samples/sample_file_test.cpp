#include "samples/sample_file.h"

#include <gtest/gtest.h>

#include "caffe/proto/caffe.pb.h"
#include "test_support.h"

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

TEST(SampleFileTest, PositiveSampleCheck) {
  std::vector<float> rising(20, 0.0f);
  rising[19] = 4.0f;
  EXPECT_TRUE(reject_positive_sample(window(rising, steady(9.0f))));  // climbs by 4

  EXPECT_TRUE(reject_positive_sample(window(steady(3.0f), steady(9.0f))));  // no motion

  std::vector<float> raised(20, 3.0f);
  for (size_t k = 10; k < 19; ++k) raised[k] = 8.5f;
  raised[19] = 5.0f;
  EXPECT_FALSE(reject_positive_sample(window(raised, steady(9.0f))));

  std::vector<float> below_zero = raised;
  below_zero[2] = -0.1f;
  EXPECT_TRUE(reject_positive_sample(window(below_zero, steady(9.0f))));

  // The last sample takes no part in the spans.
  std::vector<float> late_z = steady(9.0f);
  late_z[19] = 0.0f;
  EXPECT_TRUE(reject_positive_sample(window(steady(3.0f), late_z)));
  std::vector<float> early_z = steady(9.0f);
  early_z[18] = 4.0f;
  EXPECT_FALSE(reject_positive_sample(window(steady(3.0f), early_z)));
  std::vector<float> late_y = steady(3.0f);
  late_y[19] = 6.5f;  // 3 - 6.5 < -3
  EXPECT_TRUE(reject_positive_sample(window(late_y, early_z)));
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
