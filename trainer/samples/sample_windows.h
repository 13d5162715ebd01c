// Cutting one event's readings into window files.
#ifndef KELMO_TRAINER_SAMPLES_SAMPLE_WINDOWS_H_
#define KELMO_TRAINER_SAMPLES_SAMPLE_WINDOWS_H_

#include <fcntl.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "base/error.h"
#include "samples/value_list.h"

namespace kelmo {

class SampleWriteError : public Error {
 public:
  using Error::Error;
};

// Writes the N - W windows of one event and event type: window j holds the
// sample lines j .. j+W-1, where sample line k is "ax,ay,az,gx,gy,gz" of
// reading k. Window j goes to the file `prefix` + j, and the list gets that
// name without its first `dest_dir_length` characters, followed by " 1".
// No window is written when N <= W or W < 1. A window file that cannot be
// written whole (a full disk, for example) is removed and the failure is
// thrown as SampleWriteError: a run must not go on with windows missing.
// When `dest_dir_fd` is an open descriptor of the directory that the first
// `dest_dir_length` characters of `prefix` name, the files are made
// through it, without resolving the directory's path for each of them.
void write_sample_windows(const std::string& prefix, const ValueList& accel, const ValueList& gyro,
                          int32_t window_size, int32_t sample_count, std::ostream& list,
                          int32_t dest_dir_length, int dest_dir_fd = AT_FDCWD);

}  // namespace kelmo

#endif  // KELMO_TRAINER_SAMPLES_SAMPLE_WINDOWS_H_
