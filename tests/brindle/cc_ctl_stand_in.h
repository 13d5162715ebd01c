// A stand-in for the driver behind "/dev/cc_ctl", for tests: a FUSE file
// system mounted at DEVICE_ROOT/dev whose one file, cc_ctl, answers the
// device's read/write request. It records every request it receives and
// writes a chosen result into the record's result field.
//
// The file system is served by a child process, so a request issued by the
// test process goes through the kernel's real open/ioctl path. The child
// unmounts when it is stopped or when the test process dies; the parent
// detaches any mount the child leaves behind.

#ifndef TESTS_BRINDLE_CC_CTL_STAND_IN_H_
#define TESTS_BRINDLE_CC_CTL_STAND_IN_H_

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CcCtlStandIn {
 public:
  struct Request {
    unsigned int code;                    // the request code the file was asked with
    std::array<unsigned char, 80> bytes;  // the record as it arrived
  };

  // Where the stand-in is mounted and its file, with symbolic links
  // resolved as the kernel reports them.
  static std::string MountPoint();
  static std::string DevicePath();

  // Mounts the stand-in; error() says why when that failed.
  CcCtlStandIn();
  // Stops the server and makes sure nothing stays mounted.
  ~CcCtlStandIn();

  CcCtlStandIn(const CcCtlStandIn&) = delete;
  CcCtlStandIn& operator=(const CcCtlStandIn&) = delete;

  // Accepted requests return `status` from the call and carry `result` back.
  void AnswerWith(int status, std::uint64_t result);
  // Requests of this category fail with EIO.
  void RefuseCategory(std::int32_t category);
  // Opening the file fails with ENXIO.
  void RefuseOpen();

  const std::string& error() const { return error_; }

  // Requests in the order they arrived. Read and clear them only while no
  // request is in flight.
  std::vector<Request> Requests() const;
  void ClearRequests();
  // Open requests received, refused or not.
  unsigned Opens() const;

  struct SharedState;

 private:
  SharedState* state_ = nullptr;  // shared with the server process
  pid_t server_ = -1;
  std::string error_;
};

// Detaches a FUSE mount left at the mount point by a server that died.
void DetachStaleStandIn();

#endif  // TESTS_BRINDLE_CC_CTL_STAND_IN_H_
