#include "cc_ctl_stand_in.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>

// sizeof a string literal counts its terminating NUL, so this requires DEVICE_ROOT to hold at
// least one character and DevicePath never reduces to the bare /dev/cc_ctl.
static_assert(sizeof(DEVICE_ROOT) > 1, "the stand-in must never replace the real /dev/cc_ctl");

namespace {

// The driver's own view of the request, independent of the client's header.
constexpr unsigned long kRequestCode = 0xC0506300;
// Byte offsets into the record: the category is read as a 32-bit integer at byte 20, and the
// 64-bit result is written at byte 64, ending at 72, inside the 80-byte record that also sizes
// Request::bytes.
constexpr size_t kCategoryOffset = 20;
constexpr size_t kResultOffset = 64;
constexpr size_t kRecordSize = 80;
// At most 256 requests are kept; later ones are still answered but no longer recorded.
constexpr size_t kCapacity = 256;

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using CloseFn = int (*)(int);

// The C library's definition of `name`: the next one after this library.
template <typename Fn>
Fn Next(const char* name) {
  // RTLD_NEXT skips this library in lookup order, so the wrappers below reach the definitions they
  // replace instead of calling themselves.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// What the driver holds while a stand-in exists. Guarded by `mutex`.
struct Driver {
  std::mutex mutex;
  dev_t device = 0;  // identity of the device file
  ino_t inode = 0;
  std::vector<int> descriptors;  // open on the device
  int status = 0;
  std::uint64_t result = 0;
  bool refuse_category = false;
  std::int32_t refused_category = 0;
  bool refuse_open = false;
  unsigned opens = 0;
  std::vector<CcCtlStandIn::Request> requests;
};

// Constant-initialised and trivially destructible: open and close are
// called before the driver is built and after it is gone, and must then
// go straight to the C library.
std::atomic<bool> answering{false};

Driver& TheDriver() {
  static Driver driver;
  return driver;
}

bool IsDeviceDescriptor(Driver& driver, int fd) {
  return std::find(driver.descriptors.begin(), driver.descriptors.end(), fd) !=
         driver.descriptors.end();
}

// Takes over `fd` when it was opened on the device file. Returns what the
// open call returns.
int AfterOpen(int fd) {
  if (fd < 0 || !answering.load()) return fd;
  struct stat st;
  if (fstat(fd, &st) != 0) return fd;
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  // Matching by device and inode rather than by path means any route to the file is taken over,
  // whether through a link, a relative openat or another spelling of the path.
  if (st.st_dev != driver.device || st.st_ino != driver.inode) return fd;
  // Counted before the refusal check, so Opens includes refused opens.
  ++driver.opens;
  if (driver.refuse_open) {
    // The real close is called directly because the interposed close would lock driver.mutex,
    // which this thread already holds; errno is set afterwards so close cannot overwrite ENXIO.
    static const CloseFn real_close = Next<CloseFn>("close");
    real_close(fd);
    errno = ENXIO;
    return -1;
  }
  driver.descriptors.push_back(fd);
  return fd;
}

// The mode argument exists only when the flags create a file, so it is read only then. It is read
// as int because variadic arguments are promoted, and 0 is passed on when it is absent.
mode_t ModeArgument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The driver's answer to a request on one of its descriptors.
int Answer(Driver& driver, unsigned long code, unsigned char* record) {
  CcCtlStandIn::Request request{code, {}};
  // As with a kernel driver, the record is read only when the code's direction includes writing,
  // and only as far as its size field says, capped at 80 bytes; otherwise the recorded bytes stay
  // zero.
  if (record != nullptr && (_IOC_DIR(code) & _IOC_WRITE) != 0) {
    std::memcpy(request.bytes.data(), record, std::min<size_t>(_IOC_SIZE(code), kRecordSize));
  }
  // Every request is recorded before it is judged, so unknown codes and null records also show up
  // in Requests.
  if (driver.requests.size() < kCapacity) driver.requests.push_back(request);

  if (code != kRequestCode || record == nullptr) {
    errno = ENOTTY;
    return -1;
  }
  std::int32_t category;
  // The category comes from the recorded copy, so a record that was not read counts as category 0.
  std::memcpy(&category, request.bytes.data() + kCategoryOffset, sizeof category);
  if (driver.refuse_category && category == driver.refused_category) {
    errno = EIO;
    return -1;
  }
  // A negative status fails the call: AnswerWith(-EBUSY, r) makes it return -1 with errno EBUSY
  // and leaves the record unchanged. The category refusal above is checked first and wins.
  if (driver.status < 0) {
    errno = -driver.status;
    return -1;
  }
  // The result is written back only on success, and the non-negative status becomes the call's
  // return value.
  std::memcpy(record + kResultOffset, &driver.result, sizeof driver.result);
  return driver.status;
}

}  // namespace

// ---- The interposed C library calls. ----

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  static const OpenFn real = Next<OpenFn>("open");
  return AfterOpen(real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  static const OpenFn real = Next<OpenFn>("open64");
  return AfterOpen(real(path, flags, mode));
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  static const OpenAtFn real = Next<OpenAtFn>("openat");
  return AfterOpen(real(dir, path, flags, mode));
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  static const OpenAtFn real = Next<OpenAtFn>("openat64");
  return AfterOpen(real(dir, path, flags, mode));
}

int ioctl(int fd, unsigned long code, ...) noexcept {
  va_list args;
  va_start(args, code);
  // The third argument is read as one pointer whether or not the code uses it, and is passed on
  // unchanged to the real ioctl.
  void* argument = va_arg(args, void*);
  va_end(args);
  if (answering.load()) {
    Driver& driver = TheDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    if (IsDeviceDescriptor(driver, fd)) {
      return Answer(driver, code, static_cast<unsigned char*>(argument));
    }
  }
  static const IoctlFn real = Next<IoctlFn>("ioctl");
  return real(fd, code, argument);
}

int close(int fd) {
  if (answering.load()) {
    Driver& driver = TheDriver();
    std::lock_guard<std::mutex> lock(driver.mutex);
    auto& open = driver.descriptors;
    // The descriptor is forgotten before the real close, so when the number is reused by a later
    // open of another file, ioctl on it goes to the C library.
    open.erase(std::remove(open.begin(), open.end(), fd), open.end());
  }
  static const CloseFn real = Next<CloseFn>("close");
  return real(fd);
}

}  // extern "C"

// ---- The test's side. ----

std::string CcCtlStandIn::DevicePath() {
  return std::filesystem::weakly_canonical(DEVICE_ROOT).string() + "/dev/cc_ctl";
}

CcCtlStandIn::CcCtlStandIn() {
  if (answering.load()) {
    error_ = "another stand-in is answering";
    return;
  }
  const std::string path = DevicePath();
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  // This open and the closes below go through the interposed functions, but answering is still
  // false, so they pass straight to the C library.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    error_ = "cannot create " + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return;
  }
  close(fd);

  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  driver.device = st.st_dev;
  driver.inode = st.st_ino;
  driver.descriptors.clear();
  driver.status = 0;
  driver.result = 0;
  driver.refuse_category = false;
  driver.refuse_open = false;
  driver.opens = 0;
  driver.requests.clear();
  active_ = true;
  // Set only after identity and reset are in place, so interposed calls start consulting the
  // driver once it is prepared.
  answering.store(true);
}

CcCtlStandIn::~CcCtlStandIn() {
  if (!active_) return;
  // Cleared before the file is removed, so descriptors still open on it fall through to the C
  // library; the stale descriptor list is cleared by the next constructor.
  answering.store(false);
  std::error_code ignored;
  std::filesystem::remove(DevicePath(), ignored);
}

void CcCtlStandIn::AnswerWith(int status, std::uint64_t result) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  driver.status = status;
  driver.result = result;
}

void CcCtlStandIn::RefuseCategory(std::int32_t category) {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  driver.refused_category = category;
  driver.refuse_category = true;
}

void CcCtlStandIn::RefuseOpen() {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  driver.refuse_open = true;
}

std::vector<CcCtlStandIn::Request> CcCtlStandIn::Requests() const {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  return driver.requests;
}

void CcCtlStandIn::ClearRequests() {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  driver.requests.clear();
}

unsigned CcCtlStandIn::Opens() const {
  Driver& driver = TheDriver();
  std::lock_guard<std::mutex> lock(driver.mutex);
  return driver.opens;
}
