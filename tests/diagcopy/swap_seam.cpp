// A stand-in for an app that races diagdata_copy on shared storage, linked
// into a test build of the program with --wrap for mkdir, mkdirat and
// openat.
// The environment variable DIAG_SWAP="<kind> <n>" names the step at which
// it strikes:
//   mkdir n   right after the n-th directory the program creates under the
//             shared storage, that directory is replaced by a link to the
//             directory DEVICE_ROOT/outside;
//   open n    right before the n-th entry the program opens below the
//             shared storage, whatever has the name is moved aside and a
//             link put in its place: to DEVICE_ROOT/outside when a
//             directory is opened, to DEVICE_ROOT/outside/planted (which
//             an open that follows it would create) otherwise;
//   source n  right before the n-th entry the program opens in its source
//             trees, the entry is moved aside and a link to
//             DEVICE_ROOT/outside or to DEVICE_ROOT/outside/secret put in
//             its place.
// When it strikes it records what it did in DEVICE_ROOT/swapped, so that
// the test sees when the steps have run out.
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int __real_mkdir(const char* path, mode_t mode);
extern "C" int __real_mkdirat(int dir_fd, const char* name, mode_t mode);
extern "C" int __real_openat(int dir_fd, const char* name, int flags, ...);

namespace {

const std::string kRoot = DEVICE_ROOT;
const std::string kStorage = kRoot + "/storage/emulated/0";
const std::string kOutside = kRoot + "/outside";

enum class Kind { kNone, kMkdir, kOpen, kSource };

struct Plan {
  Kind kind = Kind::kNone;
  long step = 0;
  long seen = 0;
};

Plan& plan() {
  static Plan plan = [] {
    Plan p;
    const char* text = std::getenv("DIAG_SWAP");
    char kind[16] = "";
    if (text == nullptr || std::sscanf(text, "%15s %ld", kind, &p.step) != 2) return p;
    if (std::strcmp(kind, "mkdir") == 0) p.kind = Kind::kMkdir;
    if (std::strcmp(kind, "open") == 0) p.kind = Kind::kOpen;
    if (std::strcmp(kind, "source") == 0) p.kind = Kind::kSource;
    return p;
  }();
  return plan;
}

// The path `name` under `dir_fd` stands for, as the test knows it.
std::string path_of(int dir_fd, const char* name) {
  if (name[0] == '/') return name;
  char dir[PATH_MAX] = "";
  if (dir_fd == AT_FDCWD) {
    if (getcwd(dir, sizeof dir) == nullptr) return name;
  } else {
    const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
    const ssize_t length = readlink(link.c_str(), dir, sizeof dir - 1);
    if (length < 0) return name;
    dir[length] = '\0';
  }
  return std::string(dir) + "/" + name;
}

bool under(const std::string& path, const std::string& dir) {
  return path.compare(0, dir.size() + 1, dir + "/") == 0;
}

// Counts a step of the planned kind; true when it is the one to strike at.
bool strikes_now(Kind kind) {
  Plan& p = plan();
  return p.kind == kind && ++p.seen == p.step;
}

void record(const char* what, const std::string& path) {
  if (FILE* out = std::fopen((kRoot + "/swapped").c_str(), "w")) {
    std::fprintf(out, "%s %s\n", what, path.c_str());
    std::fclose(out);
  }
}

// Moves whatever `name` holds out of the way, then puts a link there.
void plant_link(int dir_fd, const char* name, const std::string& target) {
  static int moved = 0;
  const std::string aside = kRoot + "/aside" + std::to_string(moved++);
  renameat(dir_fd, name, AT_FDCWD, aside.c_str());
  symlinkat(target.c_str(), dir_fd, name);
}

}  // namespace

extern "C" int __wrap_mkdirat(int dir_fd, const char* name, mode_t mode) {
  const int result = __real_mkdirat(dir_fd, name, mode);
  if (result == 0 && under(path_of(dir_fd, name), kStorage) && strikes_now(Kind::kMkdir)) {
    record("mkdir", path_of(dir_fd, name));
    unlinkat(dir_fd, name, AT_REMOVEDIR);
    symlinkat(kOutside.c_str(), dir_fd, name);
  }
  return result;
}

extern "C" int __wrap_mkdir(const char* path, mode_t mode) {
  return __wrap_mkdirat(AT_FDCWD, path, mode);
}

extern "C" int __wrap_openat(int dir_fd, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const std::string path = path_of(dir_fd, name);
  const bool directory = (flags & O_DIRECTORY) != 0;
  if (under(path, kStorage) && strikes_now(Kind::kOpen)) {
    record("open", path);
    plant_link(dir_fd, name, directory ? kOutside : kOutside + "/planted");
  } else if ((under(path, kRoot + "/data") || under(path, kRoot + "/mnt")) &&
             strikes_now(Kind::kSource)) {
    record("source", path);
    plant_link(dir_fd, name, directory ? kOutside : kOutside + "/secret");
  }
  return __real_openat(dir_fd, name, flags, mode);
}
