// The harness of diagdata_copy's end-to-end tests: runs the built program
// against device trees laid out under DEVICE_ROOT and reads back the
// copies, the status property and the log.
#ifndef TESTS_DIAGCOPY_COPIER_HARNESS_H_
#define TESTS_DIAGCOPY_COPIER_HARNESS_H_

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace diagcopy_e2e {

namespace fs = std::filesystem;

inline const fs::path kRoot = DEVICE_ROOT;
inline const std::string kLogBase = kRoot / "data/zvdiagnose";
inline const std::string kDataFile = kRoot / "mnt/vendor/persist/ZVDiagnose/zvdiagnosedata";
inline const std::string kSdcard = kRoot / "storage/emulated/0/zvdiagnose";
inline const std::string kSdcardLog = kSdcard + "/log";
inline const fs::path kOutside = kRoot / "outside";
inline const fs::path kStatusFile = kRoot / "dev/__properties__/vendor.copy.zvdiag.data.status";
inline const size_t kRootLength = kRoot.string().size();

// Relative path -> file content, "<dir>", or "-> target" for a link.
using Tree = std::map<std::string, std::string>;

std::string read_file(const fs::path& path);
void put(const fs::path& path, const std::string& content);
// `size` bytes of a repeating pattern.
std::string pattern(size_t size);
// The tree under `dir`; a link at `dir` itself is one entry ".".
Tree snapshot(const fs::path& dir);

struct LogLine {
  char priority;
  std::string message;
  bool operator==(const LogLine& other) const {
    return priority == other.priority && message == other.message;
  }
};

struct CopierRun {
  int status = -1;
  std::vector<LogLine> log;

  bool logged(char priority, const std::string& message) const {
    return std::find(log.begin(), log.end(), LogLine{priority, message}) != log.end();
  }
  bool logged_by(const std::string& operation) const {
    return std::any_of(log.begin(), log.end(),
                       [&](const LogLine& l) { return l.message.rfind(operation + ":", 0) == 0; });
  }
};

// Runs the copier with umask 0, so that directory modes show as created,
// under a file size limit, and with the racing app of the swapped build
// striking at step `swap` ("<kind> <n>") unless that is null.
CopierRun run_copier(std::vector<std::string> args = {}, rlim_t file_size_limit = RLIM_INFINITY,
                     const char* swap = nullptr);

// The status property's value.
std::string property();
fs::perms mode(const fs::path& path);

class DiagdataCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(kRootLength, 1u);
    fs::remove_all(kRoot);
    fs::create_directories(kRoot / "storage/emulated/0");
    put(kOutside / "secret", "private");
  }

  // Two log directories with files, one with a subdirectory, an empty one,
  // a file directly in the base, and the data file.
  void lay_out_sources() {
    put(kLogBase + "/a/f1", "first log");
    put(kLogBase + "/a/f2", pattern(5000));
    put(kLogBase + "/b/g", "");
    put(kLogBase + "/b/deep/c", "too deep");
    put(kLogBase + "/top.log", "not in a directory");
    fs::create_directories(kLogBase + "/empty");
    put(kDataFile, pattern(3000));
  }

  // An earlier copy is removed through paths of at most 127 characters,
  // device root included; the earlier copies laid out here need room.
  static bool root_leaves_room_for_removal() { return (kSdcardLog + "/gone/x").size() + 2 <= 127; }

  static Tree expected_log_copy() {
    return {{"log", "<dir>"},          {"log/a", "<dir>"},
            {"log/a/f1", "first log"}, {"log/a/f2", pattern(5000)},
            {"log/b", "<dir>"},        {"log/b/g", ""},
            {"log/empty", "<dir>"}};
  }
  static Tree expected_copy() {
    Tree tree = expected_log_copy();
    tree["zvdiagnosedata"] = pattern(3000);
    return tree;
  }
};

}  // namespace diagcopy_e2e

#endif  // TESTS_DIAGCOPY_COPIER_HARNESS_H_
