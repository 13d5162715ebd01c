// pickup_trainer: runs at most one training cycle of the pick-up network
// and exits with 0, 1 (cycle recorded) or -1.
#include <exception>
#include <string>

#include "console.h"
#include "cycle_driver.h"
#include "product_stages.h"

int main() {
  try {
    return kelmo::run_training_cycle(kelmo::product_environment(), kelmo::product_stages());
  } catch (const std::exception& error) {
    // A missing setting, an unusable event database or a file-system
    // failure: nothing after it can be trusted, so the run stops here.
    kelmo::print_line(std::string("training stopped: ") + error.what());
    return -1;
  } catch (...) {
    kelmo::print_line("training stopped: unknown error");
    return -1;
  }
}
