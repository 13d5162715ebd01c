// pickup_trainer: runs at most one training cycle of the pick-up network
// and exits with 0, 1 (cycle recorded) or -1.
#include <cstdlib>
#include <exception>
#include <string>

#include "base/console.h"
#include "base/error.h"
#include "cycle/cycle_driver.h"
#include "cycle/product_stages.h"

namespace {

// Caffe's loaders end the process on a file they cannot use, from inside
// a stage. To whoever starts the trainer, an exit status of 1 means "cycle
// recorded", so any end of the process other than main's own return is
// turned into the failure status.
bool g_main_returned = false;

void fail_unplanned_exit() {
  if (g_main_returned) return;
  kelmo::print_line("training stopped: the model library ended the run");
  std::_Exit(255);  // -1, as main would return it
}

int run() {
  try {
    return kelmo::run_training_cycle(kelmo::product_environment(), kelmo::product_stages());
  } catch (const kelmo::Error& error) {
    // A failure no stage handles (a missing setting, an unusable event
    // database, a file that cannot be written): nothing after it can be
    // trusted, so the run stops here. The message names file and reason.
    kelmo::print_line(std::string("training stopped: ") + error.what());
    return -1;
  } catch (const std::exception& error) {
    // The same from a library below the trainer (the file system, memory).
    kelmo::print_line(std::string("training stopped: ") + error.what());
    return -1;
  } catch (...) {
    kelmo::print_line("training stopped: unknown error");
    return -1;
  }
}

}  // namespace

int main() {
  std::atexit(fail_unplanned_exit);
  const int status = run();
  g_main_returned = true;
  return status;
}
