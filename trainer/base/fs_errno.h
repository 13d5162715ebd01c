// boost.filesystem reports a failure as an error code; the trainer's file
// helpers report one through errno. This is the one place a code becomes
// errno, so that errno_message can say why.
#ifndef KELMO_TRAINER_BASE_FS_ERRNO_H_
#define KELMO_TRAINER_BASE_FS_ERRNO_H_

#include <cerrno>

#include <boost/system/error_code.hpp>

namespace kelmo {

// Sets errno to what `error` stands for and returns false, for a helper
// to return. A code of another category than the system's, which has no
// errno of its own, becomes EIO.
[[nodiscard]] inline bool fail_with(const boost::system::error_code& error) {
  const bool system = error.category() == boost::system::system_category() ||
                      error.category() == boost::system::generic_category();
  errno = system && error.value() != 0 ? error.value() : EIO;
  return false;
}

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_FS_ERRNO_H_
