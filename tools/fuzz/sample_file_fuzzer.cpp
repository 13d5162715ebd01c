// The window file reader and load_sample_datum on arbitrary file content.
// A file loads exactly when it yields 120 values; a label-1 window with
// the positive-sample check loads only when the check passes; a file that
// does not load leaves the record untouched.
#include <cstdint>
#include <string>

#include "caffe/proto/caffe.pb.h"
#include "fuzz_support.h"
#include "samples/sample_file.h"

namespace {

void check_loaded(const caffe::Datum& datum, int32_t label, const kelmo::SampleVector& values) {
  if (datum.channels() != 1 || datum.height() != 1 || datum.width() != 120 ||
      datum.label() != label || datum.float_data_size() != 120) {
    kelmo_fuzz::fail("sample: a loaded record has the wrong shape or label");
  }
  for (int i = 0; i < 120; ++i) {
    const float stored = datum.float_data(i);
    const float read = values[static_cast<size_t>(i)];
    // Compared bit for bit through equality, NaN aside.
    if (!(stored == read) && !(stored != stored && read != read)) {
      kelmo_fuzz::fail("sample: a loaded record holds other values than the file");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path =
      kelmo_fuzz::write_scratch_file("1_17000000000000", kelmo_fuzz::as_view(data, size));
  const kelmo::SampleVector values = kelmo::read_sample_file(path);
  const bool whole = values.size() == kelmo::kSampleValues;

  caffe::Datum negative;
  if (kelmo::load_sample_datum(path, 0, true, negative) != whole) {
    kelmo_fuzz::fail("sample: a label-0 window loads unless it has 120 values");
  }
  caffe::Datum unchecked;
  if (kelmo::load_sample_datum(path, 1, false, unchecked) != whole) {
    kelmo_fuzz::fail("sample: an unchecked window loads unless it has 120 values");
  }
  caffe::Datum positive;
  const bool passed = whole && !kelmo::reject_positive_sample(values);
  if (kelmo::load_sample_datum(path, 1, true, positive) != passed) {
    kelmo_fuzz::fail("sample: a checked window loads other than the check says");
  }

  if (whole) {
    check_loaded(negative, 0, values);
    check_loaded(unchecked, 1, values);
  } else if (negative.ByteSizeLong() != 0 || unchecked.ByteSizeLong() != 0) {
    kelmo_fuzz::fail("sample: a refused window changed the record");
  }
  if (passed) {
    check_loaded(positive, 1, values);
  } else if (positive.ByteSizeLong() != 0) {
    kelmo_fuzz::fail("sample: a rejected window changed the record");
  }
  return 0;
}
