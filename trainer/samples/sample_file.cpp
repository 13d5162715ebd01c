#include "samples/sample_file.h"

#include <algorithm>
#include <fstream>
#include <locale>
#include <sstream>

#include "caffe/proto/caffe.pb.h"

namespace kelmo {
namespace {

constexpr size_t kColumns = 6;

void read_line_values(std::istringstream& line, std::vector<float>& values) {
  float value;
  while (line >> value) {
    values.push_back(value);
    if (line.peek() == ',') line.get();
  }
}

// max - min of values[first, last).
float span(const SampleVector& values, size_t first, size_t last) {
  const auto range = std::minmax_element(values.begin() + first, values.begin() + last);
  return *range.second - *range.first;
}

}  // namespace

SampleVector read_sample_file(const std::string& path) {
  std::ifstream in(path);
  std::vector<float> flat;
  std::istringstream line_stream;
  line_stream.imbue(std::locale::classic());
  std::string line;
  while (std::getline(in, line)) {
    line_stream.clear();
    line_stream.str(line);
    read_line_values(line_stream, flat);
  }

  SampleVector columns;
  columns.reserve(flat.size());
  for (size_t column = 0; column < kColumns; ++column) {
    for (size_t i = column; i < flat.size(); i += kColumns) columns.push_back(flat[i]);
  }
  return columns;
}

bool reject_positive_sample(const SampleVector& v) {
  // Accelerometer y must not climb more than 3 over the window.
  if (v[20] - v[39] < -3.0f) return true;
  // A phone being raised toward the user never starts with y below zero.
  if (v[20] < 0.0f || v[21] < 0.0f || v[22] < 0.0f) return true;
  // A pick-up moves y or z by at least 5 within the first 19 samples.
  return span(v, 20, 39) < 5.0f && span(v, 40, 59) < 5.0f;
}

bool load_sample_datum(const std::string& path, int32_t label, bool check_positive,
                       caffe::Datum& datum) {
  const SampleVector values = read_sample_file(path);
  if (values.size() != kSampleValues) return false;
  if (label == 1 && check_positive && reject_positive_sample(values)) return false;
  datum.set_channels(1);
  datum.set_height(1);
  datum.set_width(static_cast<int>(kSampleValues));
  for (const float value : values) datum.add_float_data(value);
  datum.set_label(label);
  return true;
}

}  // namespace kelmo
