/*
 * Builds window-file text and a passing pick-up window for tests. The text is written with the
 * stream's default format of six significant digits, so a value with more digits comes back
 * rounded.
 */
#include "samples/testing/window_files.h"

#include <sstream>

namespace kelmo {
namespace testing_support {

std::string window_text(const std::vector<float>& values) {
  std::ostringstream text;
  for (size_t k = 0; k < 20; ++k) {
    for (size_t c = 0; c < 6; ++c) text << values[c * 20 + k] << (c < 5 ? "," : "\n");
  }
  return text.str();
}

std::vector<float> pickup_window(float level) {
  std::vector<float> values(120, level);
  for (size_t k = 0; k < 20; ++k) values[20 + k] = k < 10 ? 3.0f : (k < 19 ? 8.5f : 5.0f);
  return values;
}

}  // namespace testing_support
}  // namespace kelmo
