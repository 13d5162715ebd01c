/*
 * Records the file calls that code under test makes inside one directory tree, and can make chosen
 * ones fail. It does this by defining open, write, fsync, rename, mkdir, unlink and their variants
 * itself, in front of the C library's definitions, which it finds with RTLD_NEXT. Every definition
 * goes through intercept, which passes straight on unless a FileCallRecorder is recording and this
 * thread is not already inside the recorder. A recorded call that a planned failure makes due
 * returns -1 with the planned errno and never reaches the C library; a real failure has its errno
 * written onto the recorded call. Only one recorder records at a time: construct it, plan failures
 * with fail(), run the code, then read calls().
 */
#include "files/testing/file_call_recorder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>

namespace kelmo {
namespace testing_support {
namespace {

// The C library's definition of `name`: the next one after this library.
template <typename Fn>
Fn next_definition(const char* name) {
  // Null when no later object defines `name`; the interposed calls use the result unchecked.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// A failure to give, and how many matching calls have been seen.
struct Failure {
  // Only calls of this operation count towards the failure.
  FileOp op = FileOp::kOpen;
  // One-based: `seen` is raised before the comparison, so nth 1 fails the first matching call.
  // With `and_later`, nth 0 fails every matching call, because `seen` is then always above it.
  unsigned nth = 0;
  int error = 0;
  // Searched for in the call's path and target joined by a space, so it can match either name of a
  // rename.
  std::string path_part;
  bool and_later = false;
  unsigned seen = 0;
};

// What the recorder holds while it exists. Guarded by `mutex`.
struct State {
  // Held for every read and change of the fields below, by the recorder's methods and by record().
  std::mutex mutex;
  std::string root;            // as given, normalised
  // Needed because on() takes descriptor paths from /proc, which resolves links, while `root` may
  // run through one.
  std::string canonical_root;  // with links resolved, as /proc shows paths
  std::vector<FileCall> calls;
  std::vector<Failure> failures;
};

// Constant-initialised and trivially destructible: the calls come before
// the state is built and after it is gone, and must then go straight on.
std::atomic<bool> recording{false};

// Built on the first call and never before it, so a call that comes in during static
// initialisation still finds it.
State& the_state() {
  static State state;
  return state;
}

// Set while this thread is inside the recorder, so that what the recorder
// itself calls is not recorded.
thread_local bool inside = false;

// Resets the flag to false on exit rather than restoring it, so guards are not nested.
class Inside {
 public:
  Inside() { inside = true; }
  ~Inside() { inside = false; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

// Matches whole components only: "/a/b" is under "/a" but "/ab" is not. The root "/" takes every
// absolute path, and an empty root takes nothing.
bool under(const std::string& path, const std::string& root) {
  if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

// Empty when the link cannot be read, which record() then treats as outside every root. readlink
// adds no terminator, so the returned length bounds the string.
std::string descriptor_path(int fd) {
  if (fd == AT_FDCWD) {
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return std::string();
  return std::string(target, static_cast<size_t>(length));
}

// A relative path with a real directory descriptor is joined to that directory's path; a null path
// gives an empty one, which never counts as watched.
std::string path_at(int dir_fd, const char* path) {
  if (path == nullptr) return std::string();
  if (path[0] == '/' || dir_fd == AT_FDCWD) return normal_path(path);
  return normal_path(descriptor_path(dir_fd) + "/" + path);
}

// Records a call about to be made and says whether it is to fail, with
// `error` set to the errno to give. Returns false for calls not recorded.
bool record(FileOp op, const std::string& path, const std::string& target, int* error) {
  // A rename is recorded when either of its names lies under either form of the root.
  State& state = the_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  const bool watched = under(path, state.root) || under(path, state.canonical_root) ||
                       under(target, state.root) || under(target, state.canonical_root);
  if (!watched) return false;
  *error = 0;
  // Every matching failure counts the call, even one whose error is not used; the first failure
  // that falls due gives the errno.
  for (Failure& failure : state.failures) {
    if (failure.op != op || (path + " " + target).find(failure.path_part) == std::string::npos) {
      continue;
    }
    ++failure.seen;
    const bool due =
        failure.seen == failure.nth || (failure.and_later && failure.seen > failure.nth);
    if (due && *error == 0) *error = failure.error;
  }
  // Appended with the injected errno, or 0 for now; intercept fills in a real failure afterwards.
  state.calls.push_back(FileCall{op, path, target, *error});
  return true;
}

bool active() {
  return recording.load() && !inside;
}

// A mode argument is present only with O_CREAT or O_TMPFILE, so it is read only then. It is read
// as int because variadic arguments are promoted.
mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Where a call acts: the path it names, and a rename's new name.
struct Place {
  std::string path;
  std::string target;
};

Place at(int dir_fd, const char* path) {
  return Place{path_at(dir_fd, path), std::string()};
}

Place on(int fd) {
  return Place{descriptor_path(fd), std::string()};
}

Place renamed(int old_dir, const char* old_path, int new_dir, const char* new_path) {
  return Place{path_at(old_dir, old_path), path_at(new_dir, new_path)};
}

// The one shape of every interposed call: runs `real` (the C library's
// definition) with `args` unless the call is to fail, and records it under
// the place `where` gives, with its errno when it fails. The place is
// worked out only while a recorder records.
template <typename Real, typename Where, typename... Args>
auto intercept(FileOp op, Real real, Where where, Args... args) -> decltype(real(args...)) {
  // The place is a lambda so that getcwd and /proc lookups happen only while recording.
  if (!active()) return real(args...);
  const Place place = where();
  int error = 0;
  bool recorded = false;
  {
    const Inside guard;
    recorded = record(op, place.path, place.target, &error);
  }
  // An injected failure returns before the real call, so the file system is left as if that call
  // had failed.
  if (error != 0) {
    errno = error;
    return -1;
  }
  const auto result = real(args...);
  if (recorded && result < 0) {
    // Saved before the lock is taken, since taking it may change errno. The recorded call's error
    // and the caller's errno then both show the real failure.
    const int saved = errno;
    State& state = the_state();
    {
      const Inside guard;
      std::lock_guard<std::mutex> lock(state.mutex);
      if (!state.calls.empty()) state.calls.back().error = saved;
    }
    errno = saved;
  }
  return result;
}

}  // namespace

// Indexed by the enumerator's value, so this list must follow FileOp's order.
const char* file_op_name(FileOp op) {
  static const char* const kNames[] = {"open",   "write",  "fsync", "fdatasync",
                                       "syncfs", "rename", "mkdir", "unlink"};
  return kNames[static_cast<size_t>(op)];
}

// Makes a relative path absolute against the working directory (against "" if getcwd fails), and
// drops empty and "." components without resolving ".." or links. For example, "a//./b/" with
// working directory "/w" gives "/w/a/b".
std::string normal_path(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    absolute = std::string(::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "") + "/" + path;
  }
  std::string normal;
  size_t start = 0;
  while (start < absolute.size()) {
    size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    const std::string part = absolute.substr(start, end - start);
    if (!part.empty() && part != ".") normal += "/" + part;
    start = end + 1;
  }
  return normal.empty() ? "/" : normal;
}

// A second recorder while one records stays inactive, with `error_` set, and leaves the first
// one's state alone.
FileCallRecorder::FileCallRecorder(const std::string& root) {
  if (recording.load()) {
    error_ = "another recorder is recording";
    return;
  }
  State& state = the_state();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.root = normal_path(root);
    char resolved[PATH_MAX];
    // A root that does not exist yet keeps its normalised form as its canonical one.
    state.canonical_root =
        ::realpath(state.root.c_str(), resolved) != nullptr ? std::string(resolved) : state.root;
    state.calls.clear();
    state.failures.clear();
  }
  active_ = true;
  // Set only after the state is ready, so the first recorded call sees the new root and empty
  // lists.
  recording.store(true);
}

// Keeps the recorded calls, which the next recorder clears; the planned failures go now, so none
// outlive their test.
FileCallRecorder::~FileCallRecorder() {
  if (!active_) return;
  recording.store(false);
  State& state = the_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failures.clear();
}

// The new failure's count starts at zero, so only calls made after this counts towards `nth`.
void FileCallRecorder::fail(FileOp op, unsigned nth, int error, const std::string& path_part,
                            bool and_later) {
  State& state = the_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failures.push_back(Failure{op, nth, error, path_part, and_later, 0});
}

// Returns a copy, taken under the lock, so calls still coming in from other threads do not change
// it.
std::vector<FileCall> FileCallRecorder::calls() const {
  State& state = the_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.calls;
}

// The planned failures and their counts of seen calls stay as they are.
void FileCallRecorder::clear() {
  State& state = the_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.calls.clear();
}

}  // namespace testing_support
}  // namespace kelmo

// ---- The interposed C library calls. ----
// Each finds the C library's definition once and goes through intercept.

using kelmo::testing_support::at;
using kelmo::testing_support::FileOp;
using kelmo::testing_support::intercept;
using kelmo::testing_support::mode_argument;
using kelmo::testing_support::next_definition;
using kelmo::testing_support::on;
using kelmo::testing_support::renamed;

extern "C" {

// The mode is always forwarded, as 0 when the caller gave none, and the C library reads it only
// when the flags say there is one.
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  // Resolved once, on the first call, by the thread-safe initialisation of function-local statics.
  static const auto real = next_definition<int (*)(const char*, int, ...)>("open");
  return intercept(
      FileOp::kOpen, real, [=] { return at(AT_FDCWD, path); }, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  static const auto real = next_definition<int (*)(const char*, int, ...)>("open64");
  return intercept(
      FileOp::kOpen, real, [=] { return at(AT_FDCWD, path); }, path, flags, mode);
}

int openat(int dir_fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  static const auto real = next_definition<int (*)(int, const char*, int, ...)>("openat");
  // The directory descriptor turns a relative path into the directory's /proc path joined with it.
  return intercept(
      FileOp::kOpen, real, [=] { return at(dir_fd, path); }, dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  static const auto real = next_definition<int (*)(int, const char*, int, ...)>("openat64");
  return intercept(
      FileOp::kOpen, real, [=] { return at(dir_fd, path); }, dir_fd, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = next_definition<decltype(&write)>("write");
  // The file written to is named by its descriptor, so a write is recorded under the path the file
  // was opened at, with links resolved.
  return intercept(
      FileOp::kWrite, real, [=] { return on(fd); }, fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = next_definition<decltype(&pwrite)>("pwrite");
  return intercept(
      FileOp::kWrite, real, [=] { return on(fd); }, fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  static const auto real = next_definition<decltype(&pwrite64)>("pwrite64");
  return intercept(
      FileOp::kWrite, real, [=] { return on(fd); }, fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  static const auto real = next_definition<decltype(&writev)>("writev");
  return intercept(
      FileOp::kWrite, real, [=] { return on(fd); }, fd, parts, count);
}

int fsync(int fd) {
  static const auto real = next_definition<decltype(&fsync)>("fsync");
  // Flushing a directory descriptor is recorded under the directory's own path, which
  // missing_durable_steps looks for after a rename.
  return intercept(
      FileOp::kFsync, real, [=] { return on(fd); }, fd);
}

int fdatasync(int fd) {
  static const auto real = next_definition<decltype(&fdatasync)>("fdatasync");
  return intercept(
      FileOp::kFdatasync, real, [=] { return on(fd); }, fd);
}

int syncfs(int fd) noexcept {
  static const auto real = next_definition<decltype(&syncfs)>("syncfs");
  return intercept(
      FileOp::kSyncfs, real, [=] { return on(fd); }, fd);
}

int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path) noexcept {
  static const auto real = next_definition<decltype(&renameat)>("renameat");
  return intercept(
      FileOp::kRename, real, [=] { return renamed(old_dir, old_path, new_dir, new_path); }, old_dir,
      old_path, new_dir, new_path);
}

// The old name goes in `path` and the new one in `target`, which find_rename_to and
// missing_durable_steps match against.
int rename(const char* old_path, const char* new_path) noexcept {
  static const auto real = next_definition<decltype(&rename)>("rename");
  return intercept(
      FileOp::kRename, real, [=] { return renamed(AT_FDCWD, old_path, AT_FDCWD, new_path); },
      old_path, new_path);
}

int mkdirat(int dir_fd, const char* path, mode_t mode) noexcept {
  static const auto real = next_definition<decltype(&mkdirat)>("mkdirat");
  return intercept(
      FileOp::kMkdir, real, [=] { return at(dir_fd, path); }, dir_fd, path, mode);
}

int mkdir(const char* path, mode_t mode) noexcept {
  static const auto real = next_definition<decltype(&mkdir)>("mkdir");
  return intercept(
      FileOp::kMkdir, real, [=] { return at(AT_FDCWD, path); }, path, mode);
}

// A removal of a directory through AT_REMOVEDIR is recorded as an unlink as well.
int unlinkat(int dir_fd, const char* path, int flags) noexcept {
  static const auto real = next_definition<decltype(&unlinkat)>("unlinkat");
  return intercept(
      FileOp::kUnlink, real, [=] { return at(dir_fd, path); }, dir_fd, path, flags);
}

int unlink(const char* path) noexcept {
  static const auto real = next_definition<decltype(&unlink)>("unlink");
  return intercept(
      FileOp::kUnlink, real, [=] { return at(AT_FDCWD, path); }, path);
}

}  // extern "C"
