// Scores a trained model on the motion of another device: the windows of
// all its logged pick-ups and the negative windows of its chunk archives.
#ifndef KELMO_TOOLS_BENCH_CYCLE_MODEL_SCORING_H_
#define KELMO_TOOLS_BENCH_CYCLE_MODEL_SCORING_H_

#include <string>

#include "base/settings.h"
#include "model/evaluation.h"

namespace kelmo {

struct DeviceScore {
  EvaluationResult result;
  size_t negative_files = 0;
};

// Writes the other device's windows into a scratch directory under its
// root directory and scores `weights_path` there with the deploy
// description named by `settings`. `other_device` is the device root
// (the directory holding data/training/kelmo/). The stages' own output is
// kept off standard output.
DeviceScore score_on_device(const Settings& settings, const std::string& weights_path,
                            const std::string& other_device);

// "positive accuracy 0.99 (412 windows), ..." for a person to read.
std::string describe_score(const DeviceScore& score);

}  // namespace kelmo

#endif  // KELMO_TOOLS_BENCH_CYCLE_MODEL_SCORING_H_
