// score_model: scores models on the motion of generated devices, for the
// demo's summary.
//
//   score_model --device DEVICE_ROOT [--weights FILE]
//       one line: the accuracies of one model on one device
//   score_model --table --device DEVICE_ROOT... --weights FILE...
//       one tab-separated line per model and device: the weights file,
//       the device, positive, aod and negative accuracy, false pick-ups
//       per hour of negative motion, and the window counts behind them
//
// A weights file is a .caffemodel or a weights text such as
// "init_wb.txt". It defaults to the installed model
// ("current_best.caffemodel" under the build's ROOT_DIR); the deploy
// description is the build device's. Each device's windows are written
// out once and scored with every model.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "model_scoring.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: score_model --device DEVICE_ROOT [--weights FILE]\n"
               "       score_model --table --device DEVICE_ROOT... --weights FILE...\n");
  return 2;
}

float ratio(int32_t correct, int32_t amount) {
  return static_cast<float>(correct) / static_cast<float>(amount);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> devices;
  std::vector<std::string> weights;
  bool table = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) {
      table = true;
    } else if (i + 1 < argc && std::strcmp(argv[i], "--device") == 0) {
      devices.push_back(argv[++i]);
    } else if (i + 1 < argc && std::strcmp(argv[i], "--weights") == 0) {
      weights.push_back(argv[++i]);
    } else {
      return usage();
    }
  }
  if (devices.empty() || (!table && (devices.size() > 1 || weights.size() > 1))) return usage();
  try {
    const kelmo::Settings settings = kelmo::load_settings();
    if (weights.empty()) weights.push_back(settings.at("ROOT_DIR") + "current_best.caffemodel");
    bool scored = true;
    for (const std::string& device : devices) {
      const kelmo::ScoringSamples samples(device);
      for (const std::string& model : weights) {
        const kelmo::DeviceScore score = kelmo::score_samples(settings, model, samples);
        const kelmo::EvaluationResult& r = score.result;
        scored = scored && r.pos_amount > 0;
        if (!table) {
          std::printf("%s\n", kelmo::describe_score(score).c_str());
          continue;
        }
        std::printf("%s\t%s\t%.4f\t%.4f\t%.4f\t%.0f\t%d\t%d\t%zu\n", model.c_str(), device.c_str(),
                    ratio(r.pos_pred_correct, r.pos_amount),
                    ratio(r.aod_pred_correct, r.aod_amount), r.neg_acc,
                    kelmo::false_pickups_per_hour(score), r.pos_amount, r.aod_amount,
                    score.negative_files);
        std::fflush(stdout);
      }
    }
    return scored ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "score_model: %s\n", error.what());
    return 1;
  }
}
