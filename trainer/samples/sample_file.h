// Reading window files back as network inputs and dataset records.
#ifndef KELMO_TRAINER_SAMPLES_SAMPLE_FILE_H_
#define KELMO_TRAINER_SAMPLES_SAMPLE_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace caffe {
class Datum;
}

namespace kelmo {

// The 120 inputs of one window in column order: accelerometer x, y, z,
// then gyroscope x, y, z, 20 samples each.
using SampleVector = std::vector<float>;

constexpr size_t kSampleValues = 120;

// Reads the numbers of a window file and reorders them into columns with a
// stride of six. A line is read up to its first text that is not a number;
// an unreadable file, and anything but a regular file (a FIFO, a device,
// a directory), gives no values without being read.
SampleVector read_sample_file(const std::string& path);

// The same for the file `name` inside the directory open as `dir_fd`
// (AT_FDCWD: the working directory): a run over the files of one directory
// resolves the directory's path once, not for every file.
SampleVector read_sample_file_at(int dir_fd, const std::string& name);

// True when a window labelled as a pick-up does not look like one.
// `values` holds the 120 values of one window.
bool reject_positive_sample(const SampleVector& values);

// Fills `datum` (channels 1, height 1, width 120, the values, the label)
// when the file yields exactly 120 values and, for a label-1 window with
// `check_positive`, passes the positive-sample check. Otherwise returns
// false and leaves `datum` unchanged.
[[nodiscard]] bool load_sample_datum(const std::string& path, int32_t label, bool check_positive,
                                     caffe::Datum& datum);
// The same for the file `name` inside the directory open as `dir_fd`.
[[nodiscard]] bool load_sample_datum_at(int dir_fd, const std::string& name, int32_t label,
                                        bool check_positive, caffe::Datum& datum);

}  // namespace kelmo

#endif  // KELMO_TRAINER_SAMPLES_SAMPLE_FILE_H_
