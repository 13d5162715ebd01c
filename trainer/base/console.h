// Progress messages of the trainer: one line each on standard output,
// flushed at once so that an outside log keeps them even after a crash.
#ifndef KELMO_TRAINER_BASE_CONSOLE_H_
#define KELMO_TRAINER_BASE_CONSOLE_H_

#include <iostream>
#include <string>

namespace kelmo {

inline void print_line(const std::string& text) {
  std::cout << text << std::endl;
}

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_CONSOLE_H_
