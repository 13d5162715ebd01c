#define FUSE_USE_VERSION 35

#include "cc_ctl_stand_in.h"

#include <fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>

static_assert(sizeof(DEVICE_ROOT) > 1, "the stand-in must never be mounted over the real /dev");

namespace {

// The driver's own view of the request, independent of the client's header.
constexpr unsigned int kRequestCode = 0xC0506300;
constexpr size_t kCategoryOffset = 20;
constexpr size_t kResultOffset = 64;
constexpr size_t kCapacity = 256;
constexpr char kFilePath[] = "/cc_ctl";

constexpr auto kMountTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(5);

}  // namespace

struct CcCtlStandIn::SharedState {
  std::atomic<int> status{0};
  std::atomic<std::uint64_t> result{0};
  std::atomic<bool> refuse_category{false};
  std::atomic<std::int32_t> refused_category{0};
  std::atomic<bool> refuse_open{false};
  std::atomic<unsigned> opens{0};
  std::atomic<unsigned> count{0};
  Request requests[kCapacity];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the state is shared between processes");

namespace {

using SharedState = CcCtlStandIn::SharedState;

// ---- The server, running in the child process. ----

SharedState* State() {
  return static_cast<SharedState*>(fuse_get_context()->private_data);
}

bool IsDevice(const char* path) {
  return std::strcmp(path, kFilePath) == 0;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  // A regular file: a device node would send the kernel to a host driver.
  if (IsDevice(path)) {
    st->st_mode = S_IFREG | 0666;
    st->st_nlink = 1;
    return 0;
  }
  return -ENOENT;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOTDIR;
  const auto flags = static_cast<fuse_fill_dir_flags>(0);
  fill(buffer, ".", nullptr, 0, flags);
  fill(buffer, "..", nullptr, 0, flags);
  fill(buffer, kFilePath + 1, nullptr, 0, flags);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (!IsDevice(path)) return -ENOENT;
  SharedState* state = State();
  state->opens.fetch_add(1);
  if (state->refuse_open.load()) return -ENXIO;
  fi->direct_io = 1;
  fi->nonseekable = 1;
  return 0;
}

void Record(SharedState* state, unsigned int code, const void* data) {
  const unsigned index = state->count.load(std::memory_order_relaxed);
  if (index < kCapacity) {
    CcCtlStandIn::Request& request = state->requests[index];
    request.code = code;
    request.bytes.fill(0);
    if (data != nullptr && (_IOC_DIR(code) & _IOC_WRITE)) {
      std::memcpy(request.bytes.data(), data, std::min<size_t>(_IOC_SIZE(code), 80));
    }
  }
  state->count.store(index + 1, std::memory_order_release);
}

int Ioctl(const char* path, unsigned int code, void*, fuse_file_info*, unsigned int flags,
          void* data) {
  if (!IsDevice(path)) return -ENOTTY;
  SharedState* state = State();
  Record(state, code, data);
  if (code != kRequestCode || (flags & FUSE_IOCTL_COMPAT) != 0) return -ENOTTY;

  std::int32_t category;
  std::memcpy(&category, static_cast<char*>(data) + kCategoryOffset, sizeof category);
  if (state->refuse_category.load() && category == state->refused_category.load()) return -EIO;

  const std::uint64_t result = state->result.load();
  std::memcpy(static_cast<char*>(data) + kResultOffset, &result, sizeof result);
  return state->status.load();
}

void SendReady(int fd, char ready) {
  while (write(fd, &ready, 1) < 0 && errno == EINTR) {
  }
  close(fd);
}

[[noreturn]] void Serve(SharedState* state, const std::string& mount_point, int ready_fd,
                        pid_t parent) {
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.ioctl = Ioctl;

  char program[] = "cc_ctl_stand_in";
  char option[] = "-o";
  char fsname[] = "fsname=cc_ctl_stand_in";
  char* argv[] = {program, option, fsname, nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, argv);
  fuse* fs = fuse_new(&args, &operations, sizeof operations, state);
  fuse_opt_free_args(&args);
  if (fs == nullptr) {
    SendReady(ready_fd, 0);
    _exit(1);
  }
  // Handlers first: a SIGTERM must always end in an unmount, never kill the
  // server under a live mount. The parent's death is such a SIGTERM.
  fuse_set_signal_handlers(fuse_get_session(fs));
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent || fuse_mount(fs, mount_point.c_str()) != 0) {
    SendReady(ready_fd, 0);
    _exit(1);
  }
  SendReady(ready_fd, 1);
  fuse_loop(fs);
  fuse_unmount(fs);
  fuse_remove_signal_handlers(fuse_get_session(fs));
  fuse_destroy(fs);
  _exit(0);
}

// ---- The parent's side. ----

bool FuseMountedAt(const std::string& path) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mount_point;
    fields >> id >> parent >> device >> root >> mount_point;
    const size_t separator = line.find(" - ");
    if (mount_point != path || separator == std::string::npos) continue;
    std::istringstream tail(line.substr(separator + 3));
    std::string type;
    tail >> type;
    if (type == "fuse" || type.rfind("fuse.", 0) == 0) return true;
  }
  return false;
}

char AwaitReady(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  const int timeout_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(kMountTimeout).count();
  int polled;
  while ((polled = poll(&waiting, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  char ready = 0;
  if (polled == 1 && read(fd, &ready, 1) != 1) ready = 0;
  return ready;
}

void StopServer(pid_t server) {
  kill(server, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(server, nullptr, WNOHANG) == server) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

}  // namespace

void DetachStaleStandIn() {
  const std::string path = CcCtlStandIn::MountPoint();
  while (FuseMountedAt(path) && umount2(path.c_str(), MNT_DETACH) == 0) {
  }
}

std::string CcCtlStandIn::MountPoint() {
  return std::filesystem::weakly_canonical(DEVICE_ROOT).string() + "/dev";
}

std::string CcCtlStandIn::DevicePath() {
  return MountPoint() + kFilePath;
}

CcCtlStandIn::CcCtlStandIn() {
  void* memory =
      mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    error_ = std::string("cannot map the shared state: ") + std::strerror(errno);
    return;
  }
  state_ = new (memory) SharedState;

  DetachStaleStandIn();
  const std::string mount_point = MountPoint();
  std::error_code ignored;
  std::filesystem::create_directories(mount_point, ignored);

  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
    return;
  }
  const pid_t parent = getpid();
  server_ = fork();
  if (server_ == 0) {
    close(ready[0]);
    Serve(state_, mount_point, ready[1], parent);
  }
  close(ready[1]);
  if (server_ < 0) {
    error_ = std::string("cannot start the server: ") + std::strerror(errno);
  } else if (AwaitReady(ready[0]) != 1) {
    error_ = "the stand-in driver could not be mounted at " + mount_point;
  }
  close(ready[0]);
}

CcCtlStandIn::~CcCtlStandIn() {
  if (server_ > 0) StopServer(server_);
  DetachStaleStandIn();
  if (state_ != nullptr) {
    state_->~SharedState();
    munmap(state_, sizeof(SharedState));
  }
}

void CcCtlStandIn::AnswerWith(int status, std::uint64_t result) {
  state_->status.store(status);
  state_->result.store(result);
}

void CcCtlStandIn::RefuseCategory(std::int32_t category) {
  state_->refused_category.store(category);
  state_->refuse_category.store(true);
}

void CcCtlStandIn::RefuseOpen() {
  state_->refuse_open.store(true);
}

std::vector<CcCtlStandIn::Request> CcCtlStandIn::Requests() const {
  const unsigned count = state_->count.load(std::memory_order_acquire);
  return std::vector<Request>(state_->requests,
                              state_->requests + std::min<size_t>(count, kCapacity));
}

void CcCtlStandIn::ClearRequests() {
  state_->count.store(0);
}

unsigned CcCtlStandIn::Opens() const {
  return state_->opens.load();
}
