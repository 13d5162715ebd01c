// Logged pick-ups that the positive-sample check turns away, kept when the
// factory model recognises them (setting POSITIVES_FROM_INIT_MODEL).
//
// The check is a fixed rule of thumb; the owner makes, and the phone logs,
// pick-ups it does not know. A dataset without them teaches the network
// that they are not pick-ups. The factory model (init_wb.txt, fixed for the
// phone's life) is the second opinion: never the installed model, whose
// mistakes would teach its successor and so drift.
#ifndef KELMO_TRAINER_MODEL_INIT_MODEL_POSITIVES_H_
#define KELMO_TRAINER_MODEL_INIT_MODEL_POSITIVES_H_

#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "caffe/proto/caffe.pb.h"
#include "samples/sample_file.h"

namespace kelmo {

// The 120-84-1 network of a weights text, evaluated as the deploy network
// does (inner product, ReLU, inner product, sigmoid).
class InitModelTeacher {
 public:
  // Takes the layers "fc1" and "out" of parse_weights_text's result.
  explicit InitModelTeacher(const caffe::NetParameter& weights);

  // Whether the network's output for the 120 values is above 0.5.
  bool recognises(const float* values) const;

 private:
  std::vector<float> hidden_weights_;  // 84 rows of 120
  std::vector<float> hidden_biases_;   // 84
  std::vector<float> out_weights_;     // 84
  float out_bias_ = 0.0f;
};

// The teacher the settings ask for: none when POSITIVES_FROM_INIT_MODEL is
// absent or 0. A missing or malformed ROOT_DIR + "init_wb.txt" is said on
// standard output, naming the file, and gives none: the dataset is then
// built as without the setting.
std::optional<InitModelTeacher> positives_teacher(const Settings& settings);

// Fills `datum` from the label-1 window `name` inside `dir_fd` when it
// holds 120 values that `teacher` recognises, whatever the positive-sample
// check says of it. Otherwise returns false and leaves `datum` unchanged.
[[nodiscard]] bool load_recognised_positive(const InitModelTeacher& teacher, int dir_fd,
                                            const std::string& name, caffe::Datum& datum);

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_INIT_MODEL_POSITIVES_H_
