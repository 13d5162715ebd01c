// Reading back the weights text that the sensor hub reads (the factory
// model "init_wb.txt", or a file written by export_weights).
#ifndef KELMO_TRAINER_MODEL_WEIGHTS_TEXT_H_
#define KELMO_TRAINER_MODEL_WEIGHTS_TEXT_H_

#include <istream>
#include <string>

#include "caffe/proto/caffe.pb.h"
#include "model/trained_weights.h"

namespace kelmo {

// The parameters of the 120-84-1 network that a weights text holds
// (header lines, then the rows of fc1's weights, its biases, out's
// weights and its bias), as layers "fc1" and "out" of a NetParameter
// that load_weights_text or Caffe's CopyTrainedLayersFrom take. Throws
// ModelFileError saying what is wrong with the text.
caffe::NetParameter parse_weights_text(std::istream& text);

// The same for the file at `path`; the error names the file.
caffe::NetParameter read_weights_text(const std::string& path);

// Whether `path` holds a weights text (its first line starts "version=").
bool is_weights_text(const std::string& path);

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_WEIGHTS_TEXT_H_
