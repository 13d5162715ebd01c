// Host stand-in for the property service: each property is a file named
// after it under DEVICE_ROOT/dev/__properties__/, holding the bare value.
// Values are replaced by renaming a complete temporary file over the old
// one, so a reader sees either the old or the new value, never a mix.
#include <cutils/properties.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef DEVICE_ROOT
#define DEVICE_ROOT ""
#endif

namespace {

const char kPropertyDir[] = DEVICE_ROOT "/dev/__properties__";

// Owns a descriptor, as the components' own UniqueFd does: closing when
// dropped keeps errno, and there is no conversion to int.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ < 0) return;
    const int error = errno;
    close(fd_);
    errno = error;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded.
  bool close_checked() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

// A key names a file, so it must be one plain path component.
bool is_valid_key(const char* key) {
  return key != nullptr && key[0] != '\0' && std::strchr(key, '/') == nullptr &&
         std::strcmp(key, ".") != 0 && std::strcmp(key, "..") != 0;
}

std::string property_path(const char* key) {
  return std::string(kPropertyDir) + "/" + key;
}

// Creates the property directory and any missing parent, as the property
// service has done before anyone sets a property on a device.
bool make_property_dir() {
  std::string path(kPropertyDir);
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int property_set(const char* key, const char* value) {
  if (!is_valid_key(key) || value == nullptr) return -1;
  const size_t length = std::strlen(value);
  if (length >= PROPERTY_VALUE_MAX) return -1;
  if (!make_property_dir()) return -1;

  std::string temp = std::string(kPropertyDir) + "/." + key + ".XXXXXX";
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.ok()) return -1;
  const bool written = fchmod(fd.get(), 0644) == 0 && write_all(fd.get(), value, length);
  if (!fd.close_checked() || !written || rename(temp.c_str(), property_path(key).c_str()) != 0) {
    unlink(temp.c_str());
    return -1;
  }
  return 0;
}

extern "C" int property_get(const char* key, char* value, const char* default_value) {
  ssize_t length = -1;
  if (is_valid_key(key)) {
    UniqueFd fd(open(property_path(key).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.ok()) length = read(fd.get(), value, PROPERTY_VALUE_MAX - 1);
  }
  if (length < 0) {
    const char* fallback = default_value != nullptr ? default_value : "";
    length = static_cast<ssize_t>(std::strlen(fallback));
    if (length >= PROPERTY_VALUE_MAX) length = PROPERTY_VALUE_MAX - 1;
    std::memcpy(value, fallback, static_cast<size_t>(length));
  }
  value[length] = '\0';
  return static_cast<int>(length);
}
