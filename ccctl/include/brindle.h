// Client of the kernel's scheduler-control device "/dev/cc_ctl".
//
// A Brindle object opens the device when it is initialised and turns every
// Adjust() call into one read/write request tagged with the calling
// process's id, its parent's id, a control group and a bind-leader flag.
// Destroying the object resets the control categories it may have changed
// and closes the device.

#ifndef CCCTL_BRINDLE_H_
#define CCCTL_BRINDLE_H_

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#define BRINDLE_EXPORT __attribute__((visibility("default")))

// The enumerators are defined by the driver behind the device; the library
// passes every value through unchanged. All four are 32 bits wide, as the
// driver's request record requires, so any driver value can be cast to them.

// Control group. 0 is the group of a default-constructed object.
enum CC_CTL_GROUP : std::int32_t {};

// Control category. The destructor resets categories 0, 1, 2 and 4.
enum CC_CTL_CATEGORY : std::int32_t {};

// Request type. Types 1 and 4 carry Adjust()'s value argument; 2 resets a
// category.
enum CC_CTL_TYPE : std::int32_t {};

// Priority of a request. The destructor's resets use 0.
enum CC_PRIO : std::int32_t {};

// The one request the device accepts, in the device's native byte order.
// The padding members are spelled out so that every byte sent is defined.
struct CC_CTL_REQUEST {
  std::int32_t pid;
  std::int32_t ppid;
  std::uint32_t value;  // 0xFFFFFFFF unless the type carries a value
  CC_PRIO prio;
  CC_CTL_GROUP group;
  CC_CTL_CATEGORY category;
  CC_CTL_TYPE type;
  std::uint32_t padding0;
  std::uint64_t data1;
  std::uint64_t data2;
  std::uint64_t data3;
  std::uint64_t data4;
  std::uint64_t result;  // 0 when sent; the driver may fill it in
  std::uint8_t bind_leader;
  std::uint8_t padding1[3];
  std::uint32_t reserved;  // always 0
};

// The driver reads this record byte for byte: a build for an ABI that lays
// it out differently must fail here rather than send a wrong record.
static_assert(offsetof(CC_CTL_REQUEST, pid) == 0);
static_assert(offsetof(CC_CTL_REQUEST, ppid) == 4);
static_assert(offsetof(CC_CTL_REQUEST, value) == 8);
static_assert(offsetof(CC_CTL_REQUEST, prio) == 12);
static_assert(offsetof(CC_CTL_REQUEST, group) == 16);
static_assert(offsetof(CC_CTL_REQUEST, category) == 20);
static_assert(offsetof(CC_CTL_REQUEST, type) == 24);
static_assert(offsetof(CC_CTL_REQUEST, padding0) == 28);
static_assert(offsetof(CC_CTL_REQUEST, data1) == 32);
static_assert(offsetof(CC_CTL_REQUEST, data2) == 40);
static_assert(offsetof(CC_CTL_REQUEST, data3) == 48);
static_assert(offsetof(CC_CTL_REQUEST, data4) == 56);
static_assert(offsetof(CC_CTL_REQUEST, result) == 64);
static_assert(offsetof(CC_CTL_REQUEST, bind_leader) == 72);
static_assert(offsetof(CC_CTL_REQUEST, padding1) == 73);
static_assert(offsetof(CC_CTL_REQUEST, reserved) == 76);
static_assert(sizeof(CC_CTL_REQUEST) == 80);
static_assert(alignof(CC_CTL_REQUEST) == 8);
static_assert(std::has_unique_object_representations_v<CC_CTL_REQUEST>,
              "the record must have no hidden padding");
// Adjust() takes the data words as unsigned long and sends them whole.
static_assert(sizeof(unsigned long) == sizeof(std::uint64_t));

// Read/write request of type 'c', number 0, carrying a CC_CTL_REQUEST.
inline constexpr unsigned long CC_CTL_REQUEST_CODE = 0xC0506300;
static_assert(CC_CTL_REQUEST_CODE == ((3ul << 30) | (sizeof(CC_CTL_REQUEST) << 16) |
                                      (static_cast<unsigned long>('c') << 8) | 0ul));

class BRINDLE_EXPORT Brindle {
 public:
  // What one request returned.
  struct AdjustResult {
    int status;            // the request's system-call result; -1 when the device is not open
    std::uint64_t result;  // the record's result field after the call; 0 when not open
  };

  // Both constructors run Init(); the default one with group 0.
  Brindle();
  explicit Brindle(CC_CTL_GROUP initial_group);
  // Resets categories 0, 1, 2 and 4 and closes the device.
  ~Brindle();

  // An object owns its descriptor: a copy would close it a second time.
  Brindle(const Brindle&) = delete;
  Brindle& operator=(const Brindle&) = delete;

  // (Re)initialises the object: takes the process ids, stores the group,
  // clears the bind-leader flag and opens the device, closing the
  // descriptor of an earlier Init() first. A failed open leaves an object
  // whose requests do nothing.
  void Init(CC_CTL_GROUP new_group);

  // Sends one request. Failures are reported on standard output and in the
  // Android log, and returned as a negative status.
  AdjustResult Adjust(CC_CTL_CATEGORY category, CC_CTL_TYPE type, CC_PRIO prio, unsigned value,
                      unsigned long data1, unsigned long data2, unsigned long data3,
                      unsigned long data4);

  // Both only affect the requests sent afterwards; nothing is sent.
  void SetGroup(CC_CTL_GROUP new_group);
  void SetBindLeader(bool flag);

 private:
  // Owns the device's descriptor: closes it once, keeps errno across the
  // close, and never converts to int. Descriptor 0 is a valid descriptor of
  // the device when standard input was closed before the open. Inline, so
  // that it adds nothing to the library's exports; it is as large as an int,
  // so the object's layout is that of a bare descriptor.
  class UniqueFd {
   public:
    UniqueFd() = default;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes the descriptor held, if any, and takes `fd`.
    void reset(int fd = -1) {
      if (fd_ >= 0) {
        const int error = errno;
        close(fd_);
        errno = error;
      }
      fd_ = fd;
    }

   private:
    int fd_ = -1;
  };

  // The object's state, named and ordered as the library's design gives it.
  CC_CTL_GROUP group{};
  UniqueFd fd;  // not open while the device could not be opened
  int pid = 0;
  int ppid = 0;
  bool bind_leader = false;
};

#endif  // CCCTL_BRINDLE_H_
