// score_model: scores the installed model of the build's device on the
// motion of another generated device, for the demo's summary.
//
//   score_model --device OTHER_DEVICE_ROOT [--weights FILE]
//
// The weights default to the installed model ("current_best.caffemodel"
// under the build's ROOT_DIR); the deploy description is the build
// device's too.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "model_scoring.h"

int main(int argc, char** argv) {
  std::string other;
  std::string weights;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--device") == 0) {
      other = argv[i + 1];
    } else if (std::strcmp(argv[i], "--weights") == 0) {
      weights = argv[i + 1];
    }
  }
  if (other.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: score_model --device OTHER_DEVICE_ROOT [--weights FILE]\n");
    return 2;
  }
  try {
    const kelmo::Settings settings = kelmo::load_settings();
    if (weights.empty()) weights = settings.at("ROOT_DIR") + "current_best.caffemodel";
    const kelmo::DeviceScore score = kelmo::score_on_device(settings, weights, other);
    std::printf("%s\n", kelmo::describe_score(score).c_str());
    return score.result.pos_amount > 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "score_model: %s\n", error.what());
    return 1;
  }
}
