// Scoring of one trained weights file on the sample files of a directory.
#ifndef KELMO_TRAINER_MODEL_EVALUATION_H_
#define KELMO_TRAINER_MODEL_EVALUATION_H_

#include <cstdint>
#include <string>

namespace kelmo {

struct EvaluationResult {
  int32_t pos_amount = 0;
  int32_t pos_pred_correct = 0;
  int32_t aod_amount = 0;
  int32_t aod_pred_correct = 0;
  float neg_acc = 0.0f;
};

// Runs the deploy network with `weights_path` on every sample file of
// `sample_dir` and counts the hits of each sample class.
EvaluationResult evaluate_model(const std::string& weights_path, const std::string& sample_dir);

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_EVALUATION_H_
