// The weights text that the sensor hub reads.
#ifndef KELMO_TRAINER_MODEL_WEIGHT_EXPORT_H_
#define KELMO_TRAINER_MODEL_WEIGHT_EXPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/settings.h"

namespace caffe {
template <typename Dtype>
class Blob;
}

namespace kelmo {

// The weights text: "version=<version>", the fixed header of the
// two-layer network, then every parameter blob row by row (a blob of one
// axis is a column), each value in the stream's default format followed
// by one space.
std::string format_weights_text(uint64_t version, const std::vector<caffe::Blob<float>*>& params);

// The weights could not be exported; what() says why. The cycle that
// asked for the export must not count as recorded: the sensor hub would
// not have the installed model's weights.
class WeightExportError : public Error {
 public:
  using Error::Error;
};

// Writes the weights and biases of `weights_path` to ROOT_DIR + WB_PREFIX
// and copies that file to `sensor_hub_path`, each replaced whole (see
// AtomicFileWriter: in place where the directory allows no new file, and
// through a symbolic link). A model that cannot be loaded leaves both files
// as they were; the sensor hub's copy is made from a file that was written
// and read back. Throws WeightExportError when a file could not be written
// for a reason that may pass (a full disk, an I/O error); a file that
// fails for a lasting reason (a refusal, a missing directory, a path that
// names no file) is reported by name and passed over, as every repeat
// would meet it again (classify_errno).
void export_weights(const Settings& settings, const std::string& weights_path,
                    const std::string& sensor_hub_path);

// The same with the device's settings, read afresh, and its sensor hub file.
void export_weights(const std::string& weights_path);

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_WEIGHT_EXPORT_H_
