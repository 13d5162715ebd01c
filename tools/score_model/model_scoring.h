// Scores a trained model on the motion of generated devices: the windows
// of all their logged pick-ups and the negative windows of their chunk
// archives. The model is a .caffemodel or a weights text as the sensor
// hub reads it (the factory model "init_wb.txt", for one).
#ifndef KELMO_TOOLS_SCORE_MODEL_MODEL_SCORING_H_
#define KELMO_TOOLS_SCORE_MODEL_MODEL_SCORING_H_

#include <cstddef>
#include <istream>
#include <string>

#include "base/settings.h"
#include "model/evaluation.h"
#include "model/weights_text.h"

namespace kelmo {

struct DeviceScore {
  EvaluationResult result;
  size_t negative_files = 0;
};

// A device's windows written out for scoring into a scratch directory
// under its root directory, removed again when this goes away.
class ScoringSamples {
 public:
  // `device` is the device root (the directory holding
  // data/training/kelmo/). The stages' own output is kept off standard
  // output.
  explicit ScoringSamples(const std::string& device);
  ~ScoringSamples();
  ScoringSamples(const ScoringSamples&) = delete;
  ScoringSamples& operator=(const ScoringSamples&) = delete;

  const std::string& dir() const { return dir_; }
  size_t negative_files() const { return negative_files_; }

 private:
  std::string dir_;
  size_t negative_files_ = 0;
};

// Scores `weights_path` (either kind of model file) on `samples` with the
// deploy description named by `settings`.
DeviceScore score_samples(const Settings& settings, const std::string& weights_path,
                          const ScoringSamples& samples);

// The same for a single device.
DeviceScore score_on_device(const Settings& settings, const std::string& weights_path,
                            const std::string& other_device);

// Reads a weights text (parse_weights_text) and writes the same
// parameters as a .caffemodel at `model_path`. Throws std::runtime_error
// naming what is wrong with the text.
void write_model_from_weights_text(std::istream& text, const std::string& model_path);

// Misfired negative windows per hour of negative motion, each window
// standing for its 20 readings at 50 Hz (0.4 s).
double false_pickups_per_hour(const DeviceScore& score);

// "positive accuracy 0.99 (412 windows), ..." for a person to read.
std::string describe_score(const DeviceScore& score);

}  // namespace kelmo

#endif  // KELMO_TOOLS_SCORE_MODEL_MODEL_SCORING_H_
