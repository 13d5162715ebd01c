// The program's one owner of a file descriptor, and writing through one.
// The Caffe layer and every layer of the trainer use these.
#ifndef KELMO_TRAINER_FILES_UNIQUE_FD_H_
#define KELMO_TRAINER_FILES_UNIQUE_FD_H_

#include <cstddef>

namespace kelmo {

// Owns a file descriptor and closes it once, when it goes or is reset.
// Closing keeps errno, so a caller that reports a failure after its
// descriptor went still reports the failure's own errno. It never turns
// into an int by itself: get() hands the number to a call, release()
// hands the descriptor over. A close whose result matters (a delayed
// write error shows there) is made by the caller on release().
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (errno is kept) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_;
};

// Writes all `size` bytes, going on after interruptions; false, with errno
// set, on the first failed write.
[[nodiscard]] bool write_all(int fd, const char* data, size_t size);

}  // namespace kelmo

#endif  // KELMO_TRAINER_FILES_UNIQUE_FD_H_
