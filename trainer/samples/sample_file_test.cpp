/*
 * Tests the window-file reader and the datum loader against small files written into a temporary
 * directory. A local reference reader, stream_values, parses each line through a classic-locale
 * stream, and read_sample_file must match it bit for bit over randomised texts. The
 * positive-sample check runs against a shared case table and against one steady window passed
 * through load_sample_datum.
 */
#include "samples/sample_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>

#include "caffe/proto/caffe.pb.h"
#include "files/testing/test_support.h"
#include "samples/testing/window_files.h"

namespace kelmo {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

// A 20-sample window with accelerometer y and z given per sample and the
// other axes at fixed values.
SampleVector window(const std::vector<float>& y, const std::vector<float>& z) {
  // Every value starts at 0.5, so only y (indices 20 to 39) and z (indices 40 to 59) vary, and
  // both inputs must hold at least 20 values.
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
      // Sample line k takes value k of each column c, which sits at index c * 20 + k.
      // std::to_string prints six decimals, so values such as -3.25 are written exactly.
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
  // The values run from -3.25 to 12.75 in steps of 1, and each one is exact at six decimals, so
  // the datum must hold them unchanged.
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
  // Removing the first number leaves the first line starting with a comma, so that line yields
  // nothing and the file holds only 114 values.
  gap.replace(0, gap.find(','), "");
  caffe::Datum untouched;
  EXPECT_FALSE(load_sample_datum(dir / "long", 0, false, untouched));
  EXPECT_FALSE(load_sample_datum(dir / "missing", 0, false, untouched));
  write_file(dir / "gap", gap);
  EXPECT_FALSE(load_sample_datum(dir / "gap", 0, false, untouched));
  // A size of zero bytes shows that none of the three failing loads wrote into the datum.
  EXPECT_EQ(untouched.ByteSizeLong(), 0u);
}

// A FIFO without a writer would hold the reader for ever, and a device
// such as /dev/zero would feed it without end: neither is read.
TEST(SampleFileTest, OnlyRegularFilesAreRead) {
  TempDir dir;
  write_file(dir / "window", window_text(SampleVector(kSampleValues, 1.0f)));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link to /dev/zero checks that the type of the link's target decides whether the file is
  // read, not the type of the name.
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "window").c_str(), (dir / "link").c_str()), 0);
  EXPECT_TRUE(read_sample_file(dir / "fifo").empty());
  EXPECT_TRUE(read_sample_file(dir / "zero").empty());
  EXPECT_TRUE(read_sample_file(dir.path()).empty());
  EXPECT_EQ(read_sample_file(dir / "link").size(), kSampleValues);
}

TEST(SampleFileTest, LongAndShortLinesMakeUpTheCount) {
  TempDir dir;
  std::string text;
  for (int k = 0; k < 20; ++k) {
    // The line at k == 3 carries a seventh value and the line at k == 9 carries one fewer, so the
    // total is still 120 and the load succeeds.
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
  // Flat value 25 is the 1 that opens the next line. It falls in column 1, row 4, which is index
  // 24.
  EXPECT_EQ(datum.float_data(20 + 4), 1.0f);
}

// The reading rule as the standard stream states it: each line through a
// classic-locale stream, numbers taken until the first that fails, one
// "," skipped after each.
std::vector<float> stream_values(const std::string& text) {
  std::vector<float> flat;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    // The classic locale fixes the decimal point and rules out digit grouping, whatever the global
    // locale is.
    in.imbue(std::locale::classic());
    float value;
    while (in >> value) {
      flat.push_back(value);
      // Only one comma is consumed. A space after it is skipped by the next extraction, while a
      // second comma makes that extraction fail and ends the line.
      if (in.peek() == ',') in.get();
    }
  }
  SampleVector columns;
  for (size_t column = 0; column < 6; ++column) {
    // This is the same stride-six reordering as the reader's, so a count that is not a multiple of
    // six gives columns of uneven length.
    for (size_t i = column; i < flat.size(); i += 6) columns.push_back(flat[i]);
  }
  return columns;
}

// Bit patterns, so that -0 and 0 differ and NaN cannot hide.
std::vector<uint32_t> bits(const std::vector<float>& values) {
  std::vector<uint32_t> patterns;
  for (const float value : values) {
    uint32_t pattern;
    std::memcpy(&pattern, &value, sizeof pattern);
    patterns.push_back(pattern);
  }
  return patterns;
}

// Numbers and pieces of numbers in the spellings that reach the reader,
// from plain decimals to texts at the edges of the float range and of its
// precision, and the ones that stop a line.
const char* const kPieces[] = {"0",
                               "-0",
                               "+0",
                               "1",
                               "-2",
                               "3.25",
                               "-0.001",
                               ".5",
                               "-.5",
                               "+.5",
                               "7.",
                               "1e3",
                               "1E-3",
                               "2.5e+2",
                               "-4e-02",
                               "1e",
                               "1e+",
                               "e5",
                               ".",
                               "-",
                               "+",
                               "--1",
                               "1.2.3",
                               "0x1p3",
                               "inf",
                               "nan",
                               "1e-50",
                               "1e-40",
                               "-1.4e-45",
                               "3.4028235e38",
                               "3.4028236e38",
                               "3.5e38",
                               "-1e39",
                               "16777216",
                               "16777217",
                               "16777219",
                               "0.1",
                               "0.3",
                               "123456789",
                               "9.999999",
                               "9.9999999",
                               "0.000000001",
                               "1.0000001",
                               "1.00000005",
                               "1677721.5",
                               "0.33333334",
                               "00012.5",
                               "12345678.9",
                               "1e10",
                               "1e-10",
                               "123e-12",
                               "6.02e23",
                               "1.17549435e-38",
                               "7,",
                               "",
                               " ",
                               "\t",
                               "\r",
                               ",",
                               ", ",
                               "x",
                               "1x",
                               "2-3",
                               "4e5e6",
                               "99999999999999999999"};

TEST(SampleFileTest, ReadsNumbersAsAClassicLocaleStreamDoes) {
  TempDir dir;
  uint32_t state = 12345;
  const auto next = [&state](uint32_t bound) {
    // The fixed seed makes every run build the same files. The top 24 bits are used because the
    // low bits of a linear congruential step repeat quickly.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  const size_t pieces = sizeof kPieces / sizeof kPieces[0];
  for (int file = 0; file < 60; ++file) {
    std::string text;
    // Some files run over several reads of the file, with lines across them.
    const int lines = file % 10 == 9 ? 400 : 1 + static_cast<int>(next(30));
    for (int line = 0; line < lines; ++line) {
      const int fields = static_cast<int>(next(9));
      for (int field = 0; field < fields; ++field) {
        if (field > 0) text += next(8) == 0 ? ", " : ",";
        text += kPieces[next(static_cast<uint32_t>(pieces))];
      }
      // getline keeps the carriage return as part of the line, so both readers must treat it the
      // same way.
      if (next(6) == 0) text += '\r';
      // Every third file ends without a final line feed, and its last line must still be read.
      if (line + 1 < lines || file % 3 != 0) text += '\n';
    }
    const std::string path = dir / ("f" + std::to_string(file));
    write_file(path, text);
    // The file text is printed on failure, so the failing case can be reproduced.
    ASSERT_EQ(bits(read_sample_file(path)), bits(stream_values(text))) << text;
  }
  // Every piece alone and between two good numbers.
  for (size_t i = 0; i < pieces; ++i) {
    for (const std::string& text :
         {std::string(kPieces[i]) + "\n", "1," + std::string(kPieces[i]) + ",2\n" + kPieces[i]}) {
      write_file(dir / "piece", text);
      EXPECT_EQ(bits(read_sample_file(dir / "piece")), bits(stream_values(text))) << text;
    }
  }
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
    // Each case line holds four whitespace-separated fields: the verdict, the name, and y and z as
    // comma lists of 20 values each.
    ASSERT_TRUE(fields >> verdict >> name >> y >> z) << line;
    ASSERT_TRUE(verdict == "keep" || verdict == "reject") << line;
    const std::vector<float> y_values = numbers(y);
    const std::vector<float> z_values = numbers(z);
    ASSERT_EQ(y_values.size(), 20u) << name;
    ASSERT_EQ(z_values.size(), 20u) << name;
    // x and the gyroscope axes stay at 0.5, so only the y and z values from the table decide the
    // verdict.
    EXPECT_EQ(reject_positive_sample(window(y_values, z_values)), verdict == "reject") << name;
    ++count;
  }
  EXPECT_GE(count, 15);
}

TEST(SampleFileTest, CheckAppliesToCheckedPositivesOnly) {
  TempDir dir;
  // This window holds y at 3 and z at 9 throughout. The checked positive load below rejects it.
  write_file(dir / "still", window_text(window(steady(3.0f), steady(9.0f))));
  caffe::Datum positive;
  EXPECT_FALSE(load_sample_datum(dir / "still", 1, true, positive));
  caffe::Datum unchecked;
  EXPECT_TRUE(load_sample_datum(dir / "still", 1, false, unchecked));
  caffe::Datum negative;
  // A label-0 window is kept even with the check on, because the check applies only to label 1.
  EXPECT_TRUE(load_sample_datum(dir / "still", 0, true, negative));
  EXPECT_EQ(negative.label(), 0);
}

}  // namespace
}  // namespace kelmo
