// Scoring of one trained weights file on the sample files of a directory.
#ifndef KELMO_TRAINER_MODEL_EVALUATION_H_
#define KELMO_TRAINER_MODEL_EVALUATION_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/settings.h"

namespace kelmo {

struct EvaluationResult {
  int32_t pos_amount = 0;
  int32_t pos_pred_correct = 0;
  int32_t aod_amount = 0;
  int32_t aod_pred_correct = 0;
  float neg_acc = 0.0f;
};

// The class a sample file belongs to, told by its name.
enum class SampleClass { kPositive, kAodPositive, kNegative };

struct SampleName {
  SampleClass sample_class = SampleClass::kNegative;
  // The event and window the file stands for; empty for negatives.
  std::string key;
};

// Names whose second character is "_" are positives keyed by the rest
// after it ("2_..." aod positives, any other first character ordinary
// ones); every other name is a negative. `path` may hold directories.
SampleName classify_sample_name(const std::string& path);

// Counts the outcomes of one evaluation. A positive key that is scored
// twice keeps its last outcome; every negative file counts.
class EvaluationTally {
 public:
  void add(const SampleName& name, float score);
  EvaluationResult result() const;

 private:
  std::unordered_map<std::string, bool> positives_;
  std::unordered_map<std::string, bool> aod_positives_;
  int32_t negative_files_ = 0;
  int32_t negative_hits_ = 0;
};

// pos_pred_correct / pos_amount in single precision; NaN without samples.
float positive_accuracy(const EvaluationResult& result);

// The three accuracy lines: "pos acc: ", "aod pos acc: ", "neg acc: ".
std::string format_accuracy_lines(const EvaluationResult& result);

// Scores one sample of 120 values; the model behind it is the caller's.
using SampleScorer = std::function<float(const std::vector<float>&)>;

// Scores every regular file of `sample_dir` (in directory order) and
// prints the file count and the accuracy lines. Files that do not hold
// exactly 120 values are left out with a line naming them. A missing or
// empty directory prints "0" and "no data in target '...'" and gives the
// zero result.
EvaluationResult evaluate_directory(const std::string& sample_dir, const SampleScorer& score);

// Runs the deploy network ROOT_DIR + DEPLOY_PROTOTXT_NAME with the weights
// at `weights_path` on `sample_dir`. A weights file that is missing or
// cannot be loaded is reported and gives the zero result.
EvaluationResult evaluate_model(const Settings& settings, const std::string& weights_path,
                                const std::string& sample_dir);

// The same with the device's settings, read afresh.
EvaluationResult evaluate_model(const std::string& weights_path, const std::string& sample_dir);

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_EVALUATION_H_
