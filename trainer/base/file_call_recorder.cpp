/*
 * Lets a test see, and make fail, the file calls a process makes below one directory. The C
 * library's open, write, sync, rename, mkdir and unlink functions are defined here, and each
 * forwards to the definition that dlsym(RTLD_NEXT) finds unless a FileCallRecorder is recording.
 * While one is, through() asks record() whether the call's path or target lies under the root and
 * counts matching Failure entries. It then either returns -1 with the chosen errno or runs the
 * real call and stores the errno of a failing result. All state sits in one State behind a mutex,
 * and find_call, find_rename_to and missing_durable_steps search the recorded list afterwards.
 */
#include "base/file_call_recorder.h"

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
#include <cstring>
#include <mutex>

namespace kelmo {
namespace testing_support {
namespace {

// The C library's definition of `name`: the next one after this library.
template <typename Fn>
Fn next_definition(const char* name) {
  // RTLD_NEXT skips this library, so the pointer is the definition these functions shadow.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// A failure to give, and how many matching calls have been seen.
struct Failure {
  FileOp op = FileOp::kOpen;
  // Counts from 1: seen is incremented before the comparison, so nth 1 fails the first matching
  // call.
  unsigned nth = 0;
  int error = 0;
  // Matched as a substring of "path target", so an empty part matches every call of the op.
  std::string path_part;
  // With and_later set, every matching call after the nth fails too, not just the nth.
  bool and_later = false;
  // Counts only watched calls of this op whose text contains path_part.
  unsigned seen = 0;
};

// What the recorder holds while it exists. Guarded by `mutex`.
struct State {
  std::mutex mutex;
  std::string root;            // as given, normalised
  std::string canonical_root;  // with links resolved, as /proc shows paths
  // Each watched call in order, with error 0 or the errno it ended with.
  std::vector<FileCall> calls;
  std::vector<Failure> failures;
};

// Constant-initialised and trivially destructible: the calls come before
// the state is built and after it is gone, and must then go straight on.
std::atomic<bool> recording{false};

// A function-local static is built on first use, so a call made before any recorder exists still
// finds a constructed mutex.
State& the_state() {
  static State state;
  return state;
}

// Set while this thread is inside the recorder, so that what the recorder
// itself calls is not recorded.
thread_local bool inside = false;

// Sets the thread's flag for one scope and clears it on every exit path, so active() is false for
// calls the recorder makes itself.
class Inside {
 public:
  Inside() { inside = true; }
  ~Inside() { inside = false; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

// Compares whole path components: with root "/tmp/a", both "/tmp/a" and "/tmp/a/x" are under it
// but "/tmp/ab" is not. Root "/" takes every absolute path, and an empty root, as before any
// recorder has set one, matches nothing.
bool under(const std::string& path, const std::string& root) {
  if (root.empty() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

// Reads the /proc/self/fd link, so the result is the kernel's resolved path, which is why State
// keeps canonical_root. An unreadable link gives an empty string, which under() never matches.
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

// A relative path given against a directory descriptor is joined to that descriptor's path. An
// absolute path, or one given against AT_FDCWD, goes to normal_path, which itself prefixes the
// working directory. A null path gives an empty string and so is never watched.
std::string path_at(int dir_fd, const char* path) {
  if (path == nullptr) return std::string();
  if (path[0] == '/' || dir_fd == AT_FDCWD) return normal_path(path);
  return normal_path(descriptor_path(dir_fd) + "/" + path);
}

// Records a call about to be made and says whether it is to fail, with
// `error` set to the errno to give. Returns false for calls not recorded.
bool record(FileOp op, const std::string& path, const std::string& target, int* error) {
  State& state = the_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Either end may match, so a rename from outside into the root is recorded. Both roots are tried
  // because paths taken from descriptors are resolved while paths as given may not be.
  const bool watched = under(path, state.root) || under(path, state.canonical_root) ||
                       under(target, state.root) || under(target, state.canonical_root);
  if (!watched) return false;
  *error = 0;
  // Every matching Failure advances its own count even when an earlier one is already due, and the
  // first due entry in list order sets the errno.
  for (Failure& failure : state.failures) {
    if (failure.op != op || (path + " " + target).find(failure.path_part) == std::string::npos) {
      continue;
    }
    ++failure.seen;
    // For example, nth 2 without and_later fails only the second matching call; with and_later it
    // fails the second and every one after it.
    const bool due =
        failure.seen == failure.nth || (failure.and_later && failure.seen > failure.nth);
    if (due && *error == 0) *error = failure.error;
  }
  // An injected failure is stored with its errno here; a real failure's errno is filled in later
  // by through().
  state.calls.push_back(FileCall{op, path, target, *error});
  return true;
}

// Runs `real` unless the call is to fail; records it when its path is
// watched, with its errno when it fails.
template <typename Real>
auto through(FileOp op, const std::string& path, const std::string& target, Real real)
    -> decltype(real()) {
  int error = 0;
  bool recorded = false;
  {
    // The flag covers only record(), so nothing the recorder does while locked is recorded in
    // turn.
    const Inside guard;
    recorded = record(op, path, target, &error);
  }
  // An injected failure skips the real call entirely, leaving the file system untouched, and
  // returns -1 as the C calls do.
  if (error != 0) {
    errno = error;
    return -1;
  }
  const auto result = real();
  if (recorded && result < 0) {
    // errno is saved before the bookkeeping and restored afterwards, so the caller sees the real
    // call's errno.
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

// False when no recorder is recording or when this thread is inside the recorder; such calls go
// straight to the C library.
bool active() {
  return recording.load() && !inside;
}

// The mode argument is passed only with O_CREAT or O_TMPFILE. It is read as int because a variadic
// mode_t arrives promoted.
mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using FdFn = int (*)(int);

int open_at(OpenAtFn real, int dir_fd, const char* path, int flags, mode_t mode) {
  if (!active()) return real(dir_fd, path, flags, mode);
  return through(FileOp::kOpen, path_at(dir_fd, path), std::string(),
                 [&] { return real(dir_fd, path, flags, mode); });
}

int open_plain(OpenFn real, const char* path, int flags, mode_t mode) {
  if (!active()) return real(path, flags, mode);
  return through(FileOp::kOpen, path_at(AT_FDCWD, path), std::string(),
                 [&] { return real(path, flags, mode); });
}

int on_descriptor(FileOp op, FdFn real, int fd) {
  if (!active()) return real(fd);
  // Calls that take only a descriptor are recorded under the descriptor's /proc path.
  return through(op, descriptor_path(fd), std::string(), [&] { return real(fd); });
}

}  // namespace

const char* file_op_name(FileOp op) {
  switch (op) {
    case FileOp::kOpen:
      return "open";
    case FileOp::kWrite:
      return "write";
    case FileOp::kFsync:
      return "fsync";
    case FileOp::kFdatasync:
      return "fdatasync";
    case FileOp::kSyncfs:
      return "syncfs";
    case FileOp::kRename:
      return "rename";
    case FileOp::kMkdir:
      return "mkdir";
    case FileOp::kUnlink:
      return "unlink";
  }
  // Reached only for a value outside the enum.
  return "?";
}

// Works on text alone: a relative path gets the working directory prepended, and empty and "."
// parts are dropped, while ".." is kept and links are not resolved. For example, "a//./b/" in "/w"
// gives "/w/a/b".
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

FileCallRecorder::FileCallRecorder(const std::string& root) {
  // Only one recorder records at a time. A second one gets error_ set and active_ left false, so
  // its destructor does nothing.
  if (recording.load()) {
    error_ = "another recorder is recording";
    return;
  }
  State& state = the_state();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.root = normal_path(root);
    char resolved[PATH_MAX];
    // When realpath fails, for example for a root that does not exist, the normalised root is used
    // for both.
    state.canonical_root =
        ::realpath(state.root.c_str(), resolved) != nullptr ? std::string(resolved) : state.root;
    // Calls and failures left by an earlier recorder are cleared before recording starts.
    state.calls.clear();
    state.failures.clear();
  }
  active_ = true;
  // Set last, once the roots and lists are ready for record() to read.
  recording.store(true);
}

FileCallRecorder::~FileCallRecorder() {
  if (!active_) return;
  // Recording stops first; the recorded calls stay in the State, and only the failures are
  // dropped.
  recording.store(false);
  State& state = the_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failures.clear();
}

// A failure added while recording starts with seen 0, so its nth counts from the moment it is
// added.
void FileCallRecorder::fail(FileOp op, unsigned nth, int error, const std::string& path_part,
                            bool and_later) {
  State& state = the_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failures.push_back(Failure{op, nth, error, path_part, and_later, 0});
}

// Returns a copy taken under the lock, so the caller can search it while calls go on being
// recorded.
std::vector<FileCall> FileCallRecorder::calls() const {
  State& state = the_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.calls;
}

void FileCallRecorder::clear() {
  State& state = the_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Failures and their counts are kept, so an nth still counts calls made before the clear.
  state.calls.clear();
}

// The path is normalised as recorded paths are. The result is an index or -1, and `from` lets a
// search resume after an earlier hit.
int find_call(const std::vector<FileCall>& calls, FileOp op, const std::string& path, size_t from) {
  const std::string wanted = normal_path(path);
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].op == op && calls[i].path == wanted) return static_cast<int>(i);
  }
  return -1;
}

// Matches on the rename's target alone, whatever its source.
int find_rename_to(const std::vector<FileCall>& calls, const std::string& target, size_t from) {
  const std::string wanted = normal_path(target);
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].op == FileOp::kRename && calls[i].target == wanted) return static_cast<int>(i);
  }
  return -1;
}

std::string missing_durable_steps(const std::vector<FileCall>& calls, const std::string& path) {
  const std::string wanted = normal_path(path);
  int rename = -1;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Keeps overwriting, so the last successful rename onto the path is the one checked.
    if (calls[i].op == FileOp::kRename && calls[i].target == wanted && calls[i].error == 0) {
      rename = static_cast<int>(i);
    }
  }
  if (rename < 0) return "no rename onto " + wanted + "; the calls:\n" + describe(calls);
  // The content may have come by earlier renames (a file flushed, then
  // renamed twice): follow them back to the last write.
  std::string source = calls[static_cast<size_t>(rename)].path;
  bool synced = false;
  // Walks back from the rename. An earlier successful rename onto the current source makes that
  // rename's source the new one. A write or open of the source seen before a successful fsync or
  // fdatasync ends the walk unsynced. For example, "open T, write T, fsync T, rename T->D" is
  // synced, but "open T, fsync T, write T, rename T->D" is not.
  for (int i = rename - 1; i >= 0 && !synced; --i) {
    const FileCall& call = calls[static_cast<size_t>(i)];
    if (call.op == FileOp::kRename && call.target == source && call.error == 0) {
      source = call.path;
      continue;
    }
    if (call.path != source) continue;
    if (call.op == FileOp::kWrite || call.op == FileOp::kOpen) break;
    // A failed flush leaves synced false and the walk goes on further back.
    synced = (call.op == FileOp::kFsync || call.op == FileOp::kFdatasync) && call.error == 0;
  }
  if (!synced) {
    return source + " is not flushed between its last write and its rename; the calls:\n" +
           describe(calls);
  }
  const size_t slash = wanted.rfind('/');
  const std::string directory = slash == 0 ? "/" : wanted.substr(0, slash);
  // Any recorded fsync of the directory at or after the rename's index counts.
  if (find_call(calls, FileOp::kFsync, directory, static_cast<size_t>(rename)) < 0) {
    return directory + " is not flushed after the rename; the calls:\n" + describe(calls);
  }
  // An empty string means the write, flush, rename and directory flush were all found.
  return std::string();
}

// One line per call, such as "rename A -> B: " followed by the error text when the call failed.
std::string describe(const std::vector<FileCall>& calls) {
  std::string text;
  for (const FileCall& call : calls) {
    text += std::string(file_op_name(call.op)) + " " + call.path;
    if (!call.target.empty()) text += " -> " + call.target;
    if (call.error != 0) text += std::string(": ") + std::strerror(call.error);
    text += "\n";
  }
  return text;
}

}  // namespace testing_support
}  // namespace kelmo

// ---- The interposed C library calls. ----

using kelmo::testing_support::FileOp;

extern "C" {

// The mode is read before the call is forwarded and is passed on even when it is 0. The real
// function is looked up once, on the first call.
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = kelmo::testing_support::mode_argument(flags, args);
  va_end(args);
  static const kelmo::testing_support::OpenFn real =
      kelmo::testing_support::next_definition<kelmo::testing_support::OpenFn>("open");
  return kelmo::testing_support::open_plain(real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = kelmo::testing_support::mode_argument(flags, args);
  va_end(args);
  static const kelmo::testing_support::OpenFn real =
      kelmo::testing_support::next_definition<kelmo::testing_support::OpenFn>("open64");
  return kelmo::testing_support::open_plain(real, path, flags, mode);
}

// A relative path is resolved against dir_fd before it is compared with the root.
int openat(int dir_fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = kelmo::testing_support::mode_argument(flags, args);
  va_end(args);
  static const kelmo::testing_support::OpenAtFn real =
      kelmo::testing_support::next_definition<kelmo::testing_support::OpenAtFn>("openat");
  return kelmo::testing_support::open_at(real, dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = kelmo::testing_support::mode_argument(flags, args);
  va_end(args);
  static const kelmo::testing_support::OpenAtFn real =
      kelmo::testing_support::next_definition<kelmo::testing_support::OpenAtFn>("openat64");
  return kelmo::testing_support::open_at(real, dir_fd, path, flags, mode);
}

// Every write is checked, and one to a descriptor outside the root is forwarded without being
// recorded after its /proc path has been read.
ssize_t write(int fd, const void* data, size_t size) {
  using WriteFn = ssize_t (*)(int, const void*, size_t);
  static const WriteFn real = kelmo::testing_support::next_definition<WriteFn>("write");
  if (!kelmo::testing_support::active()) return real(fd, data, size);
  return kelmo::testing_support::through(FileOp::kWrite,
                                         kelmo::testing_support::descriptor_path(fd), std::string(),
                                         [&] { return real(fd, data, size); });
}

// Positioned writes are recorded as kWrite, the same as plain ones.
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
  static const PwriteFn real = kelmo::testing_support::next_definition<PwriteFn>("pwrite");
  if (!kelmo::testing_support::active()) return real(fd, data, size, offset);
  return kelmo::testing_support::through(FileOp::kWrite,
                                         kelmo::testing_support::descriptor_path(fd), std::string(),
                                         [&] { return real(fd, data, size, offset); });
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  using Pwrite64Fn = ssize_t (*)(int, const void*, size_t, off64_t);
  static const Pwrite64Fn real = kelmo::testing_support::next_definition<Pwrite64Fn>("pwrite64");
  if (!kelmo::testing_support::active()) return real(fd, data, size, offset);
  return kelmo::testing_support::through(FileOp::kWrite,
                                         kelmo::testing_support::descriptor_path(fd), std::string(),
                                         [&] { return real(fd, data, size, offset); });
}

// A gathered write counts as one kWrite, whatever the number of parts.
ssize_t writev(int fd, const struct iovec* parts, int count) {
  using WritevFn = ssize_t (*)(int, const struct iovec*, int);
  static const WritevFn real = kelmo::testing_support::next_definition<WritevFn>("writev");
  if (!kelmo::testing_support::active()) return real(fd, parts, count);
  return kelmo::testing_support::through(FileOp::kWrite,
                                         kelmo::testing_support::descriptor_path(fd), std::string(),
                                         [&] { return real(fd, parts, count); });
}

int fsync(int fd) {
  static const kelmo::testing_support::FdFn real =
      kelmo::testing_support::next_definition<kelmo::testing_support::FdFn>("fsync");
  return kelmo::testing_support::on_descriptor(FileOp::kFsync, real, fd);
}

int fdatasync(int fd) {
  static const kelmo::testing_support::FdFn real =
      kelmo::testing_support::next_definition<kelmo::testing_support::FdFn>("fdatasync");
  return kelmo::testing_support::on_descriptor(FileOp::kFdatasync, real, fd);
}

// The noexcept matches how the C library's header declares these functions.
int syncfs(int fd) noexcept {
  static const kelmo::testing_support::FdFn real =
      kelmo::testing_support::next_definition<kelmo::testing_support::FdFn>("syncfs");
  return kelmo::testing_support::on_descriptor(FileOp::kSyncfs, real, fd);
}

// Recorded with both ends as path and target, so a rename is watched when either end lies under
// the root.
int renameat(int old_dir, const char* old_path, int new_dir, const char* new_path) noexcept {
  using RenameAtFn = int (*)(int, const char*, int, const char*);
  static const RenameAtFn real = kelmo::testing_support::next_definition<RenameAtFn>("renameat");
  if (!kelmo::testing_support::active()) return real(old_dir, old_path, new_dir, new_path);
  return kelmo::testing_support::through(
      FileOp::kRename, kelmo::testing_support::path_at(old_dir, old_path),
      kelmo::testing_support::path_at(new_dir, new_path),
      [&] { return real(old_dir, old_path, new_dir, new_path); });
}

int rename(const char* old_path, const char* new_path) noexcept {
  using RenameFn = int (*)(const char*, const char*);
  static const RenameFn real = kelmo::testing_support::next_definition<RenameFn>("rename");
  if (!kelmo::testing_support::active()) return real(old_path, new_path);
  return kelmo::testing_support::through(FileOp::kRename,
                                         kelmo::testing_support::path_at(AT_FDCWD, old_path),
                                         kelmo::testing_support::path_at(AT_FDCWD, new_path),
                                         [&] { return real(old_path, new_path); });
}

// A relative path is resolved against dir_fd; the mode is not recorded.
int mkdirat(int dir_fd, const char* path, mode_t mode) noexcept {
  using MkdirAtFn = int (*)(int, const char*, mode_t);
  static const MkdirAtFn real = kelmo::testing_support::next_definition<MkdirAtFn>("mkdirat");
  if (!kelmo::testing_support::active()) return real(dir_fd, path, mode);
  return kelmo::testing_support::through(FileOp::kMkdir,
                                         kelmo::testing_support::path_at(dir_fd, path),
                                         std::string(), [&] { return real(dir_fd, path, mode); });
}

int mkdir(const char* path, mode_t mode) noexcept {
  using MkdirFn = int (*)(const char*, mode_t);
  static const MkdirFn real = kelmo::testing_support::next_definition<MkdirFn>("mkdir");
  if (!kelmo::testing_support::active()) return real(path, mode);
  return kelmo::testing_support::through(FileOp::kMkdir,
                                         kelmo::testing_support::path_at(AT_FDCWD, path),
                                         std::string(), [&] { return real(path, mode); });
}

// The flags are not looked at, so removing a directory with AT_REMOVEDIR is recorded as kUnlink
// too.
int unlinkat(int dir_fd, const char* path, int flags) noexcept {
  using UnlinkAtFn = int (*)(int, const char*, int);
  static const UnlinkAtFn real = kelmo::testing_support::next_definition<UnlinkAtFn>("unlinkat");
  if (!kelmo::testing_support::active()) return real(dir_fd, path, flags);
  return kelmo::testing_support::through(FileOp::kUnlink,
                                         kelmo::testing_support::path_at(dir_fd, path),
                                         std::string(), [&] { return real(dir_fd, path, flags); });
}

// Relative paths are taken against the working directory at the time of the call.
int unlink(const char* path) noexcept {
  using UnlinkFn = int (*)(const char*);
  static const UnlinkFn real = kelmo::testing_support::next_definition<UnlinkFn>("unlink");
  if (!kelmo::testing_support::active()) return real(path);
  return kelmo::testing_support::through(FileOp::kUnlink,
                                         kelmo::testing_support::path_at(AT_FDCWD, path),
                                         std::string(), [&] { return real(path); });
}

}  // extern "C"
