// The copier's one owner of a file descriptor.
#ifndef DIAGCOPY_UNIQUE_FD_H_
#define DIAGCOPY_UNIQUE_FD_H_

namespace diagcopy {

// Owns a file descriptor and closes it when dropped or reset. Closing keeps
// errno, so that a failure can be reported after the handles of the failed
// step are gone. There is no conversion to int: the descriptor is handed
// out only by get() (still owned) or release() (no longer owned).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  explicit operator bool() const { return ok(); }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any (errno unchanged), and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

}  // namespace diagcopy

#endif  // DIAGCOPY_UNIQUE_FD_H_
