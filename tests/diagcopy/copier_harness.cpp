/*
 * Provides the file helpers and the runner used by the diagdata_copy end-to-end tests. run_copier
 * forks, sets the child's umask, environment and file size limit, and execs the launcher with the
 * built program. It collects the child's standard error through a pipe and hands that text to
 * parse_log, which turns it into LogLine records and fails the test on any line that is not a log
 * line. snapshot, read_file and mode read back what the run left on disk, so tests can compare
 * whole trees.
 */
#include "copier_harness.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace diagcopy_e2e {
namespace {

// Debian's liblog writes "<tag> <priority letter> MM-DD hh:mm:ss <pid> <tid>
// <message>" to standard error.
std::vector<LogLine> parse_log(const std::string& text) {
  // Captures the tag, the priority letter and the message; pid and tid may be padded, hence the "
  // +" before each.
  static const std::regex kLine(R"(^(\S+) ([VDIWEF]) \d\d-\d\d \d\d:\d\d:\d\d +\d+ +\d+ (.*)$)");
  std::vector<LogLine> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) {
      // A stray line fails the test, but parsing goes on so the remaining lines still reach the
      // assertions.
      ADD_FAILURE() << "not a log line: " << line;
      continue;
    }
    EXPECT_EQ(match[1], "ZVDiagdataCopy");
    lines.push_back({match[2].str()[0], match[3]});
  }
  return lines;
}

}  // namespace

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string pattern(size_t size) {
  std::string text(size, '\0');
  // Letters cycle through 'a' to 'w'; byte 25 is 'a' + 25 % 23 = 'c', so a copy with shifted or
  // truncated content compares unequal.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

Tree snapshot(const fs::path& dir) {
  Tree tree;
  // symlink_status looks at the entry itself, so a dangling link at `dir` still counts as present.
  if (!fs::exists(fs::symlink_status(dir))) return tree;
  if (fs::is_symlink(dir)) return {{".", "-> " + fs::read_symlink(dir).string()}};
  // The iterator does not follow directory links by default, so a link anywhere in the tree shows
  // as one "-> target" entry and nothing behind it is read.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir);
    if (entry.is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else {
      tree[name] = entry.is_directory() ? "<dir>" : read_file(entry.path());
    }
  }
  return tree;
}

CopierRun run_copier(std::vector<std::string> args, rlim_t file_size_limit, const char* swap) {
  const std::vector<std::string> launcher = {DIAGDATA_COPY_LAUNCHER};
  args.insert(args.begin(), swap != nullptr ? DIAGDATA_COPY_SWAPPED : DIAGDATA_COPY);
  args.insert(args.begin(), launcher.begin(), launcher.end());
  std::vector<char*> argv;
  // The pointers point into `args`, which stays alive until execv in the child.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A pipe, unlike a file, is not bound by the file size limit.
  int err[2];
  // A failed pipe yields a default CopierRun: status -1 and an empty log.
  if (pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    umask(0);
    if (swap != nullptr) setenv("DIAG_SWAP", swap, 1);
    if (file_size_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);  // so that a write past the limit fails with EFBIG
      const rlimit limit{file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails; 127 then shows up as the run's status.
    _exit(127);
  }
  // The parent closes its write end so that read returns 0 once the child has exited.
  close(err[1]);
  std::string text;
  char buf[4096];
  // The whole stream is drained before waitpid, so a child writing more than the pipe holds is
  // never left blocked.
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(err[0]);
  CopierRun run;
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  // A child ended by a signal reports -1.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  run.log = parse_log(text);
  return run;
}

std::string property() {
  return read_file(kStatusFile);
}

fs::perms mode(const fs::path& path) {
  // Only the permission bits of the entry itself, not those of a link's target.
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

}  // namespace diagcopy_e2e
