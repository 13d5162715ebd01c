// A stand-in for the driver behind "/dev/cc_ctl", for tests. It is a shared
// library linked into the test program ahead of the C library, so that its
// open, ioctl and close are the ones libbrindle calls. While a CcCtlStandIn
// exists, DEVICE_ROOT/dev/cc_ctl is a regular file; a descriptor opened on
// it belongs to the stand-in, which records every request sent on it and
// answers it as the driver would, writing a chosen result into the
// record's result field. Every other descriptor goes to the C library
// unchanged.
//
// Answering inside the process, rather than through the kernel, lets the
// same test run natively, under the sanitizers and under a user-mode
// emulator (which forwards only the request codes it knows to the kernel),
// and needs neither root nor /dev/fuse. The request is handled as the
// kernel handles a driver's: the record is read and written back only as
// far as the code's direction and size say.

#ifndef TESTS_BRINDLE_CC_CTL_STAND_IN_H_
#define TESTS_BRINDLE_CC_CTL_STAND_IN_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CcCtlStandIn {
 public:
  struct Request {
    unsigned long code;                   // the request code the device was asked with
    std::array<unsigned char, 80> bytes;  // the record as it arrived
  };

  // The device file, with symbolic links resolved as /proc/self/fd shows
  // them.
  static std::string DevicePath();

  // Creates the device file and starts answering; error() says why when
  // that failed. At most one stand-in exists at a time.
  CcCtlStandIn();
  // Stops answering and removes the device file. Descriptors still open on
  // it are then ordinary files.
  ~CcCtlStandIn();

  CcCtlStandIn(const CcCtlStandIn&) = delete;
  CcCtlStandIn& operator=(const CcCtlStandIn&) = delete;

  // Accepted requests return `status` from the call (a negative status
  // fails it with that errno) and carry `result` back.
  void AnswerWith(int status, std::uint64_t result);
  // Requests of this category fail with EIO.
  void RefuseCategory(std::int32_t category);
  // Opening the device fails with ENXIO.
  void RefuseOpen();

  const std::string& error() const { return error_; }

  // Requests in the order they arrived.
  std::vector<Request> Requests() const;
  void ClearRequests();
  // Open requests received, refused or not.
  unsigned Opens() const;

 private:
  std::string error_;
  bool active_ = false;
};

#endif  // TESTS_BRINDLE_CC_CTL_STAND_IN_H_
