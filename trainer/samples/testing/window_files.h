// Window files for the unit tests of the samples layer and those after it.
#ifndef KELMO_TRAINER_SAMPLES_TESTING_WINDOW_FILES_H_
#define KELMO_TRAINER_SAMPLES_TESTING_WINDOW_FILES_H_

#include <string>
#include <vector>

namespace kelmo {
namespace testing_support {

// The text of a window file holding `values` (120 values in column
// order: 20 samples of each of the six axes in turn).
std::string window_text(const std::vector<float>& values);
// 120 values that pass the positive-sample check: accelerometer y rises
// from 3 to 8.5 and settles at 5, the other axes hold `level`.
std::vector<float> pickup_window(float level = 0.5f);

}  // namespace testing_support
}  // namespace kelmo

#endif  // KELMO_TRAINER_SAMPLES_TESTING_WINDOW_FILES_H_
