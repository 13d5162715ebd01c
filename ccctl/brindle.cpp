#include "brindle.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The one device path of this library. DEVICE_ROOT is empty in the product.
constexpr char kDevicePath[] = DEVICE_ROOT "/dev/cc_ctl";

constexpr CC_CTL_GROUP kDefaultGroup{0};
constexpr CC_CTL_CATEGORY kResetCategories[] = {CC_CTL_CATEGORY{0}, CC_CTL_CATEGORY{1},
                                                CC_CTL_CATEGORY{2}, CC_CTL_CATEGORY{4}};
constexpr CC_CTL_TYPE kResetType{2};
constexpr CC_PRIO kResetPrio{0};
constexpr unsigned kNoValue = 0xFFFFFFFF;

bool CarriesValue(CC_CTL_TYPE type) {
  return type == 1 || type == 4;
}

// Failures go both to standard output and to the error log. errno is kept
// for callers that look at it after a failed request.
void ReportFailure(const char* message) {
  const int saved_errno = errno;
  std::printf("%s\n", message);
  std::fflush(stdout);
  __android_log_print(ANDROID_LOG_ERROR, nullptr, "[Brindle] %s", message);
  errno = saved_errno;
}

}  // namespace

Brindle::Brindle() {
  Init(kDefaultGroup);
}

Brindle::Brindle(CC_CTL_GROUP initial_group) {
  Init(initial_group);
}

Brindle::~Brindle() {
  for (const CC_CTL_CATEGORY category : kResetCategories) {
    Adjust(category, kResetType, kResetPrio, kNoValue, 0, 0, 0, 0);
  }
  fd.reset();
}

void Brindle::Init(CC_CTL_GROUP new_group) {
  // A second Init() would otherwise lose the open descriptor.
  fd.reset();

  pid = getpid();
  ppid = getppid();
  group = new_group;
  bind_leader = false;

  // Not inherited across exec: a child the user's process starts must not
  // be able to send requests in that process's name.
  fd.reset(open(kDevicePath, O_WRONLY | O_CLOEXEC));
  if (fd.ok()) {
    __android_log_print(ANDROID_LOG_INFO, nullptr,
                        "[Brindle] brindle created. pid = %d, group = %d.", pid,
                        static_cast<int>(group));
  } else {
    ReportFailure("File open fail.");
  }
}

Brindle::AdjustResult Brindle::Adjust(CC_CTL_CATEGORY category, CC_CTL_TYPE type, CC_PRIO prio,
                                      unsigned value, unsigned long data1, unsigned long data2,
                                      unsigned long data3, unsigned long data4) {
  if (!fd.ok()) return {-1, 0};

  CC_CTL_REQUEST request{};
  request.pid = pid;
  request.ppid = ppid;
  request.value = CarriesValue(type) ? value : kNoValue;
  request.prio = prio;
  request.group = group;
  request.category = category;
  request.type = type;
  request.data1 = data1;
  request.data2 = data2;
  request.data3 = data3;
  request.data4 = data4;
  request.result = 0;
  request.bind_leader = bind_leader ? 1 : 0;
  request.reserved = 0;

  const int status = ioctl(fd.get(), CC_CTL_REQUEST_CODE, &request);
  if (status < 0) ReportFailure("Fail to write the node!");
  return {status, request.result};
}

void Brindle::SetGroup(CC_CTL_GROUP new_group) {
  group = new_group;
}

void Brindle::SetBindLeader(bool flag) {
  bind_leader = flag;
}
