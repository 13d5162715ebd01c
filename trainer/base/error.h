// The trainer's one way to fail. A stage returns a count (or -1 for
// "nothing"), the run's outcome is its exit status, and a failure that a
// stage does not handle is thrown as an Error: its message names the file
// concerned and the reason. main catches it once, prints it and ends the
// run with -1. Low-level file helpers return false and leave errno set;
// their callers turn errno into an Error (or a printed line) here.
#ifndef KELMO_TRAINER_BASE_ERROR_H_
#define KELMO_TRAINER_BASE_ERROR_H_

#include <cerrno>
#include <stdexcept>
#include <string>

// errno_message, the one place errno becomes text, which the trainer's
// errors are made with.
#include "files/errno_message.h"

namespace kelmo {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws Error(errno_message(what, path, error)), e.g. "cannot remove
// '<path>': No space left on device".
[[noreturn]] void throw_errno(const std::string& what, const std::string& path, int error = errno);

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_ERROR_H_
