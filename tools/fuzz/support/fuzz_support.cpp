/*
 * Gives each process one scratch directory, created on the first call to scratch_dir and deleted
 * with its content at exit, and writes fuzz inputs into it as files. fail aborts so that libFuzzer
 * records the broken property as a crash. split_input returns views into the caller's bytes, so
 * the parts are only valid while those bytes live.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kelmo_fuzz {
namespace {

// mkdtemp fills in the XXXXXX in place, so pattern ends up naming the created directory. An unset
// or empty TMPDIR falls back to /tmp.
std::string make_scratch_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelmo-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a scratch directory");
  return pattern + "/";
}

// Never deleted, so the string still exists when the exit handler below reads it.
std::string* g_scratch = nullptr;

void remove_scratch_dir() {
  if (g_scratch == nullptr) return;
  // The error_code overload keeps a failed removal from throwing while the process exits.
  std::error_code ignored;
  std::filesystem::remove_all(*g_scratch, ignored);
}

}  // namespace

const std::string& scratch_dir() {
  // Only the first call creates a directory and registers its removal; later calls return the same
  // path.
  if (g_scratch == nullptr) {
    g_scratch = new std::string(make_scratch_dir());  // lives until exit
    std::atexit(remove_scratch_dir);
  }
  return *g_scratch;
}

std::string write_scratch_file(const std::string& name, std::string_view bytes) {
  const std::string path = scratch_dir() + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + path + ": " + std::strerror(errno));
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop resumes at the offset reached and retries
  // after EINTR. Empty input skips the loop and leaves an empty file, since O_TRUNC already
  // emptied it.
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail("cannot write " + path + ": " + std::strerror(errno));
    done += static_cast<size_t>(put);
  }
  ::close(fd);
  return path;
}

void silence_stdout() {
  // Flushing first sends output that is already buffered to the old stream rather than to
  // /dev/null.
  std::fflush(stdout);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) fail("cannot silence standard output");
}

void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string_view> split_input(std::string_view input, std::string_view separator,
                                          size_t max_parts) {
  std::vector<std::string_view> parts;
  // With split_input("a<s>b<s>c", "<s>", 2) the loop cuts once, giving "a" and "b<s>c". With
  // max_parts 0 or 1, or with no separator in the input, the whole input comes back as one part.
  while (parts.size() + 1 < max_parts) {
    const size_t at = input.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
  parts.push_back(input);
  return parts;
}

}  // namespace kelmo_fuzz
