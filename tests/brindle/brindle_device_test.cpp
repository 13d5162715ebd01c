// Brindle against a stand-in driver that answers its open/ioctl/close calls.

#include "brindle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cc_ctl_stand_in.h"

namespace {

using Bytes = std::array<unsigned char, 80>;

// Redirects a descriptor (standard output or error) into a temporary file
// until Take() or destruction. It does not flush on the way out: what the
// code under test leaves in a stdio buffer is not captured.
class Capture {
 public:
  // saved_ keeps a duplicate of the original descriptor for Restore; pending stdio output is
  // flushed first so it is not written into the capture file.
  explicit Capture(int fd) : fd_(fd), saved_(dup(fd)), file_(std::tmpfile()) {
    std::fflush(nullptr);
    // From here on, writes to fd_ land in the temporary file.
    dup2(fileno(file_), fd_);
  }
  ~Capture() {
    Restore();
    std::fclose(file_);
  }

  // Restores the descriptor first, so the text is complete as of this call and later output goes
  // to the original place.
  std::string Take() {
    Restore();
    std::string text;
    std::rewind(file_);
    // Reads the file from its start, byte by byte, until EOF.
    for (int c; (c = std::fgetc(file_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  // Idempotent: saved_ set to -1 marks the descriptor as restored, so Take followed by the
  // destructor restores only once.
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  int saved_;
  std::FILE* file_;
};

// Whether the log text holds a line of the given priority letter that ends
// with `message`.
bool HasLogLine(const std::string& log, char priority, const std::string& message) {
  std::istringstream lines(log);
  // E.g. priority 'E' requires " E " somewhere in the line, and the line must also end with the
  // message.
  const std::string level = std::string(" ") + priority + " ";
  for (std::string line; std::getline(lines, line);) {
    const bool ends_with_message =
        line.size() >= message.size() &&
        line.compare(line.size() - message.size(), message.size(), message) == 0;
    if (ends_with_message && line.find(level) != std::string::npos) return true;
  }
  return false;
}

// Descriptors of this process open on the stand-in's file.
std::vector<int> DeviceDescriptors() {
  std::vector<int> descriptors;
  // Each entry of /proc/self/fd is a link to what that descriptor has open.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The error_code overload makes an unreadable entry give an empty path instead of throwing, so
    // that entry simply does not match.
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == CcCtlStandIn::DevicePath()) {
      // The entry's file name is the descriptor number.
      descriptors.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return descriptors;
}

int OpenDeviceDescriptors() {
  return static_cast<int>(DeviceDescriptors().size());
}

// Whether exec closes `fd`.
bool ClosedOnExec(int fd) {
  // A descriptor that fcntl cannot query counts as not closed on exec.
  const int flags = fcntl(fd, F_GETFD);
  return flags != -1 && (flags & FD_CLOEXEC) != 0;
}

// The values a request should carry; encoded by byte offset, independently
// of the record's declaration.
struct Expected {
  // value defaults to 0xFFFFFFFF, what requests carry for types other than 1 and 4; bind_leader 0
  // is the flag's state after construction or Init.
  std::int32_t pid = getpid();
  std::int32_t ppid = getppid();
  std::uint32_t value = 0xFFFFFFFF;
  std::int32_t prio = 0;
  std::int32_t group = 0;
  std::int32_t category = 0;
  std::int32_t type = 0;
  std::uint64_t data[4] = {};
  std::uint8_t bind_leader = 0;

  // Layout by offset: seven 4-byte fields from 0 to 24, bytes 28 to 31 zero, data at 32, 40, 48
  // and 56, result at 64, bind_leader at 72 and reserved at 76, 80 bytes in all. Values are copied
  // in host byte order.
  Bytes Encode() const {
    Bytes bytes{};
    Put(bytes, 0, pid);
    Put(bytes, 4, ppid);
    Put(bytes, 8, value);
    Put(bytes, 12, prio);
    Put(bytes, 16, group);
    Put(bytes, 20, category);
    Put(bytes, 24, type);
    for (int i = 0; i < 4; ++i) Put(bytes, 32 + 8 * i, data[i]);
    bytes[72] = bind_leader;  // result (64) and reserved (76) stay 0
    return bytes;
  }

  template <typename T>
  static void Put(Bytes& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  }
};

// Reads a field at a byte offset in host byte order, the counterpart of Expected::Put; memcpy
// avoids an unaligned read.
template <typename T>
T At(const Bytes& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// These casts let a test pass any int, not only the values of the enumerators.
constexpr CC_CTL_GROUP Group(int value) {
  return static_cast<CC_CTL_GROUP>(value);
}
constexpr CC_CTL_CATEGORY Category(int value) {
  return static_cast<CC_CTL_CATEGORY>(value);
}
constexpr CC_CTL_TYPE Type(int value) {
  return static_cast<CC_CTL_TYPE>(value);
}
constexpr CC_PRIO Prio(int value) {
  return static_cast<CC_PRIO>(value);
}

// Type 1 with value 1, priority 1 and zero data; only the category varies.
Brindle::AdjustResult AdjustCategory(Brindle& brindle, int category) {
  return brindle.Adjust(Category(category), Type(1), Prio(1), 1, 0, 0, 0, 0);
}

class BrindleDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh CcCtlStandIn for each test; an empty error() means it is ready.
    device_ = std::make_unique<CcCtlStandIn>();
    ASSERT_EQ(device_->error(), "");
  }

  std::unique_ptr<CcCtlStandIn> device_;
};

TEST_F(BrindleDeviceTest, AdjustSendsOneRequestAndReturnsTheDriversAnswer) {
  Brindle brindle(Group(3));
  // Each later request is answered with status 5 and result 0x0123456789ABCDEF.
  device_->AnswerWith(5, 0x0123456789ABCDEF);

  const Brindle::AdjustResult answer =
      brindle.Adjust(Category(6), Type(4), Prio(9), 7, 0x1111111122222222, 0x3333333344444444,
                     0x5555555566666666, 0x7777777788888888);

  EXPECT_EQ(answer.status, 5);
  EXPECT_EQ(answer.result, 0x0123456789ABCDEFu);
  const auto requests = device_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request code is the same for every request; only the 80 bytes vary.
  EXPECT_EQ(requests[0].code, 0xC0506300u);
  Expected expected;
  expected.value = 7;
  expected.prio = 9;
  expected.group = 3;
  expected.category = 6;
  expected.type = 4;
  expected.data[0] = 0x1111111122222222;
  expected.data[1] = 0x3333333344444444;
  expected.data[2] = 0x5555555566666666;
  expected.data[3] = 0x7777777788888888;
  // All 80 bytes are compared, so padding, result and reserved must be zero too.
  EXPECT_EQ(requests[0].bytes, expected.Encode());
}

// A request the driver accepts is no failure, whatever status it answers
// with: nothing is printed or logged, and the caller gets the driver's
// status and result. The destructor's accepted resets report nothing
// either.
TEST_F(BrindleDeviceTest, AcceptedRequestsAreNotReportedAsFailures) {
  auto brindle = std::make_unique<Brindle>(Group(3));
  // Positive statuses count as accepted, as well as 0.
  for (const int status : {0, 1, 7}) {
    SCOPED_TRACE(status);
    device_->AnswerWith(status, 40 + status);
    Capture out(STDOUT_FILENO);
    Capture log(STDERR_FILENO);
    // The captures start after the Brindle is made, so only Adjust's own output is seen.
    const Brindle::AdjustResult answer = AdjustCategory(*brindle, 1);
    std::fflush(nullptr);  // also what the library would leave buffered
    const std::string printed = out.Take();
    const std::string logged = log.Take();
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.result, static_cast<std::uint64_t>(40 + status));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(logged, "");
  }

  device_->AnswerWith(0, 0);
  Capture out(STDOUT_FILENO);
  Capture log(STDERR_FILENO);
  brindle.reset();
  std::fflush(nullptr);
  const std::string reported = out.Take() + log.Take();
  EXPECT_EQ(reported, "");
  // Three Adjust calls, then the destructor's four category resets.
  EXPECT_EQ(device_->Requests().size(), 3u + 4u);
}

TEST_F(BrindleDeviceTest, OnlyTypesOneAndFourCarryTheValue) {
  Brindle brindle;
  for (int type = 0; type <= 5; ++type)
    brindle.Adjust(Category(0), Type(type), Prio(0), 7, 0, 0, 0, 0);

  const auto requests = device_->Requests();
  ASSERT_EQ(requests.size(), 6u);
  for (int type = 0; type <= 5; ++type) {
    // Every other type sends 0xFFFFFFFF in place of the value.
    const std::uint32_t sent = (type == 1 || type == 4) ? 7 : 0xFFFFFFFF;
    EXPECT_EQ(At<std::uint32_t>(requests[type].bytes, 8), sent) << "type " << type;
  }
}

TEST_F(BrindleDeviceTest, SetGroupAffectsLaterRequestsButNotTheCreationLog) {
  Capture log(STDERR_FILENO);
  Brindle brindle(Group(3));
  // The log is taken before SetGroup, so the line must name group 3.
  const std::string creation = log.Take();
  EXPECT_TRUE(
      HasLogLine(creation, 'I',
                 "[Brindle] brindle created. pid = " + std::to_string(getpid()) + ", group = 3."))
      << creation;

  AdjustCategory(brindle, 1);
  brindle.SetGroup(Group(5));
  EXPECT_EQ(device_->Requests().size(), 1u) << "SetGroup must send nothing";
  AdjustCategory(brindle, 1);

  const auto requests = device_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Offset 16 holds the group.
  EXPECT_EQ(At<std::int32_t>(requests[0].bytes, 16), 3);
  EXPECT_EQ(At<std::int32_t>(requests[1].bytes, 16), 5);
}

TEST_F(BrindleDeviceTest, SetBindLeaderSetsByte72OfLaterRequests) {
  Brindle brindle;
  AdjustCategory(brindle, 1);
  brindle.SetBindLeader(true);
  AdjustCategory(brindle, 1);
  brindle.SetBindLeader(false);
  AdjustCategory(brindle, 1);

  const auto requests = device_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].bytes[72], 0);
  EXPECT_EQ(requests[1].bytes[72], 1);
  EXPECT_EQ(requests[2].bytes[72], 0);
}

TEST_F(BrindleDeviceTest, DestructorResetsCategoriesZeroOneTwoFourAndCloses) {
  {
    Brindle brindle(Group(3));
    brindle.SetBindLeader(true);
    // Exactly one descriptor is open on the device while the object lives.
    ASSERT_EQ(OpenDeviceDescriptors(), 1);
  }
  EXPECT_EQ(OpenDeviceDescriptors(), 0);

  const auto requests = device_->Requests();
  ASSERT_EQ(requests.size(), 4u);
  // The resets come in this category order, each of type 2; the bind-leader flag, still set by
  // SetBindLeader(true), travels with them.
  const int categories[] = {0, 1, 2, 4};
  for (size_t i = 0; i < requests.size(); ++i) {
    Expected expected;
    expected.category = categories[i];
    expected.type = 2;
    expected.group = 3;
    expected.bind_leader = 1;
    EXPECT_EQ(requests[i].bytes, expected.Encode()) << "reset " << i;
  }
}

TEST_F(BrindleDeviceTest, RefusedRequestReturnsItsNegativeStatusAndIsReported) {
  Brindle brindle;
  device_->AnswerWith(0, 42);
  device_->RefuseCategory(3);

  Capture out(STDOUT_FILENO);
  Capture log(STDERR_FILENO);
  const Brindle::AdjustResult refused = AdjustCategory(brindle, 3);
  // errno is read at once, before the captures' own calls could change it.
  const int refused_errno = errno;
  const std::string printed = out.Take();
  const std::string logged = log.Take();

  EXPECT_LT(refused.status, 0);
  EXPECT_EQ(refused_errno, EIO);
  // result is 0 even though the device was set to answer 42.
  EXPECT_EQ(refused.result, 0u) << "a refused request carries no result back";
  EXPECT_EQ(printed, "Fail to write the node!\n");
  EXPECT_TRUE(HasLogLine(logged, 'E', "[Brindle] Fail to write the node!")) << logged;

  // The object is unchanged: other categories still get through.
  const Brindle::AdjustResult accepted = AdjustCategory(brindle, 1);
  EXPECT_EQ(accepted.status, 0);
  EXPECT_EQ(accepted.result, 42u);
  // The refused request still reached the device and is counted together with the accepted one.
  EXPECT_EQ(device_->Requests().size(), 2u);
}

TEST_F(BrindleDeviceTest, InitAgainClosesTheEarlierDescriptor) {
  Brindle brindle(Group(3));
  brindle.SetBindLeader(true);
  brindle.Init(Group(7));

  // Init opens the device again; the first descriptor is closed, leaving one open.
  EXPECT_EQ(device_->Opens(), 2u);
  EXPECT_EQ(OpenDeviceDescriptors(), 1);
  AdjustCategory(brindle, 1);
  const auto requests = device_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(At<std::int32_t>(requests[0].bytes, 16), 7);
  EXPECT_EQ(requests[0].bytes[72], 0) << "Init clears the bind-leader flag";
}

// The device's descriptor is the user process's own: a program it starts
// must not inherit it, from the first Init() or a later one.
TEST_F(BrindleDeviceTest, DeviceDescriptorIsClosedOnExec) {
  Brindle brindle;
  // Checked after construction and again after a later Init, whose new descriptor must carry the
  // flag too.
  std::vector<int> open = DeviceDescriptors();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(ClosedOnExec(open[0]));

  brindle.Init(Group(2));
  open = DeviceDescriptors();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(ClosedOnExec(open[0]));
}

// With standard input closed, the device gets descriptor 0, which is as
// much the object's to close as any other.
TEST_F(BrindleDeviceTest, DescriptorZeroIsUsedAndClosed) {
  const int saved_stdin = dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  // With 0 free, the device's open gets the lowest free descriptor, 0.
  close(STDIN_FILENO);
  bool device_got_zero = false;
  {
    Brindle brindle;
    std::error_code error;
    device_got_zero =
        std::filesystem::read_symlink("/proc/self/fd/0", error) == CcCtlStandIn::DevicePath();
    AdjustCategory(brindle, 1);
  }
  // Counted after the object is gone but before stdin takes 0 back, so a device left on 0 would
  // still show.
  const int left_open = OpenDeviceDescriptors();
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);

  EXPECT_TRUE(device_got_zero) << "the device did not get descriptor 0";
  EXPECT_EQ(left_open, 0);
  const auto requests = device_->Requests();
  ASSERT_EQ(requests.size(), 5u) << "one request and four resets";
  EXPECT_EQ(At<std::int32_t>(requests[0].bytes, 16), 0) << "default group";
}

// The device exists but cannot be opened: nothing may reach it.
TEST_F(BrindleDeviceTest, ObjectWhoseOpenFailedSendsNothing) {
  // The device file exists, but opening it fails.
  device_->RefuseOpen();
  {
    Capture out(STDOUT_FILENO);
    Brindle brindle;
    EXPECT_EQ(out.Take(), "File open fail.\n");
    // -1 without any request reaching the device, and result 0.
    const Brindle::AdjustResult answer = AdjustCategory(brindle, 1);
    EXPECT_EQ(answer.status, -1);
    EXPECT_EQ(answer.result, 0u);
  }
  // Adjust does not try the open again.
  EXPECT_EQ(device_->Opens(), 1u);
  EXPECT_TRUE(device_->Requests().empty());
}

// The product case: no device at all.
TEST(BrindleNoDevice, OpenFailureIsReportedOnceAndLeavesANoOpObject) {
  // With the device file gone, the open in the constructor fails.
  std::filesystem::remove(CcCtlStandIn::DevicePath());
  ASSERT_FALSE(std::filesystem::exists(CcCtlStandIn::DevicePath()));

  std::unique_ptr<Brindle> brindle;
  std::string printed, logged;
  {
    Capture out(STDOUT_FILENO);
    Capture log(STDERR_FILENO);
    // Both streams are captured around construction, the only time the failed open is reported.
    brindle = std::make_unique<Brindle>(Group(2));
    printed = out.Take();
    logged = log.Take();
  }
  EXPECT_EQ(printed, "File open fail.\n");
  EXPECT_TRUE(HasLogLine(logged, 'E', "[Brindle] File open fail.")) << logged;
  // No creation line is logged after a failed open.
  EXPECT_EQ(logged.find("brindle created"), std::string::npos) << logged;

  Capture out(STDOUT_FILENO);
  Capture log(STDERR_FILENO);
  const Brindle::AdjustResult answer = AdjustCategory(*brindle, 1);
  brindle.reset();
  const std::string later_output = out.Take() + log.Take();
  EXPECT_EQ(answer.status, -1);
  EXPECT_EQ(answer.result, 0u);
  // After the one report at construction, Adjust and destruction stay silent.
  EXPECT_EQ(later_output, "") << "requests and destruction report nothing";
}

}  // namespace
