// Runs diagdata_copy against device trees laid out under DEVICE_ROOT and
// checks the copies, the status property, the log and the exit status.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = DEVICE_ROOT;
const std::string kLogBase = kRoot / "data/zvdiagnose";
const std::string kDataFile = kRoot / "mnt/vendor/persist/ZVDiagnose/zvdiagnosedata";
const std::string kSdcard = kRoot / "storage/emulated/0/zvdiagnose";
const std::string kSdcardLog = kSdcard + "/log";
const fs::path kOutside = kRoot / "outside";
const fs::path kStatusFile = kRoot / "dev/__properties__/vendor.copy.zvdiag.data.status";
const size_t kRootLength = kRoot.string().size();

using Tree = std::map<std::string, std::string>;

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
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// Relative path -> file content, "<dir>", or "-> target" for a link.
Tree snapshot(const fs::path& dir) {
  Tree tree;
  if (!fs::exists(fs::symlink_status(dir))) return tree;
  if (fs::is_symlink(dir)) return {{".", "-> " + fs::read_symlink(dir).string()}};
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

// Debian's liblog writes "<tag> <priority letter> MM-DD hh:mm:ss <pid> <tid>
// <message>" to standard error.
std::vector<LogLine> parse_log(const std::string& text) {
  static const std::regex kLine(R"(^(\S+) ([VDIWEF]) \d\d-\d\d \d\d:\d\d:\d\d +\d+ +\d+ (.*)$)");
  std::vector<LogLine> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) {
      ADD_FAILURE() << "not a log line: " << line;
      continue;
    }
    EXPECT_EQ(match[1], "ZVDiagdataCopy");
    lines.push_back({match[2].str()[0], match[3]});
  }
  return lines;
}

// Runs the copier with umask 0, so that directory modes show as created.
// `swap` is the step at which the racing app of the swapped build strikes.
CopierRun run_copier(std::vector<std::string> args = {}, rlim_t file_size_limit = RLIM_INFINITY,
                     const char* swap = nullptr) {
  const std::vector<std::string> launcher = {DIAGDATA_COPY_LAUNCHER};
  args.insert(args.begin(), swap != nullptr ? DIAGDATA_COPY_SWAPPED : DIAGDATA_COPY);
  args.insert(args.begin(), launcher.begin(), launcher.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A pipe, unlike a file, is not bound by the file size limit.
  int err[2];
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
    _exit(127);
  }
  close(err[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(err[0]);
  CopierRun run;
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  run.log = parse_log(text);
  return run;
}

std::string property() {
  return read_file(kStatusFile);
}

fs::perms mode(const fs::path& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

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

TEST_F(DiagdataCopyTest, CopiesEachLogDirectoryOneLevelDeepAndTheDataFile) {
  lay_out_sources();
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(property(), "ok");
  EXPECT_EQ(snapshot(kSdcard), expected_copy());
  EXPECT_EQ(mode(kSdcard), fs::perms(0771));
  EXPECT_EQ(mode(kSdcardLog), fs::perms(0771));
  EXPECT_EQ(mode(kSdcardLog + "/a"), fs::perms(0770));

  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: begin copy diag log to sdcard"));
  EXPECT_TRUE(run.logged(
      'W', "copyDiagLogToSdcard: dir_name = '" + kSdcard + "' does not exist, create it"));
  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: d->d_name .."));
  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: d->d_name top.log"));
  EXPECT_TRUE(run.logged(
      'E', "copyDiagLogToSdcard: dir_name = '" + kSdcardLog + "/a' does not exist, create it"));
  EXPECT_TRUE(run.logged(
      'I', "copy_folder: begin copy folder from " + kLogBase + "/b to " + kSdcardLog + "/b"));
  EXPECT_TRUE(run.logged(
      'I', "copy_file: begin copy file from " + kLogBase + "/a/f1 to " + kSdcardLog + "/a/f1"));
  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: copy diag log to sdcard successfuly"));
  EXPECT_TRUE(run.logged('I', "copyDiagDataToSdcard: copy diag data to sdcard successfully"));
  const std::regex kOperation(
      "^(copyDiagLogToSdcard|copyDiagDataToSdcard|copy_folder|"
      "copy_file|remove_dir): .*");
  for (const LogLine& line : run.log) EXPECT_TRUE(std::regex_match(line.message, kOperation));
}

TEST_F(DiagdataCopyTest, ArgumentsChangeNothing) {
  lay_out_sources();
  const CopierRun with_args = run_copier({"--help", "-rf", kOutside, kLogBase});
  const Tree copy = snapshot(kSdcard);
  fs::remove_all(kSdcard);
  const CopierRun without_args = run_copier();

  EXPECT_EQ(with_args.status, 0);
  EXPECT_EQ(copy, expected_copy());
  EXPECT_EQ(with_args.log, without_args.log);
  EXPECT_EQ(read_file(kOutside / "secret"), "private");
}

TEST_F(DiagdataCopyTest, EarlierCopyIsDeletedAndRebuilt) {
  if (!root_leaves_room_for_removal()) GTEST_SKIP() << "device root too long for this test";
  lay_out_sources();
  put(kSdcard + "/zvdiagnosedata", "earlier data");
  put(kSdcardLog + "/a/f1", "earlier log");
  put(kSdcardLog + "/gone/x", "stale");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(property(), "ok");
  EXPECT_EQ(snapshot(kSdcard), expected_copy());
  EXPECT_TRUE(run.logged('W', "copyDiagLogToSdcard: dir_name = '" + kSdcard +
                                  "' exists, delete it and make it again"));
  EXPECT_TRUE(run.logged('I', "remove_dir: begin delete file " + kSdcardLog + "/gone/x"));
  EXPECT_TRUE(run.logged('I', "remove_dir: begin delete dir " + kSdcard));
  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: begin mkdir '" + kSdcard + "'"));
}

TEST_F(DiagdataCopyTest, MissingDataFileFailsAfterTheLogCopy) {
  lay_out_sources();
  fs::remove(kDataFile);
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_EQ(snapshot(kSdcard), expected_log_copy());
  EXPECT_TRUE(run.logged(
      'E', "copyDiagDataToSdcard: open file " + kDataFile + " failed, No such file or directory"));
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), (LogLine{'E', "Copy diag data to sdcard failed"}));
}

TEST_F(DiagdataCopyTest, MissingLogBaseFailsBeforeTheDataCopy) {
  put(kDataFile, "data");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(
      run.logged('W', "copyDiagLogToSdcard: opendir " + kLogBase + "  No such file or directory"));
  EXPECT_TRUE(run.logged('E', "Copy diag log to sdcard failed"));
  EXPECT_FALSE(run.logged_by("copyDiagDataToSdcard"));
  EXPECT_EQ(snapshot(kSdcard), (Tree{{"log", "<dir>"}}));
}

TEST_F(DiagdataCopyTest, MissingSharedStorageFailsAtTheFirstDirectory) {
  lay_out_sources();
  fs::remove(kRoot / "storage/emulated/0");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(run.logged(
      'W', "copyDiagLogToSdcard: dir_name = '" + kSdcard + "' does not exist, create it"));
  EXPECT_TRUE(run.logged(
      'W', "copyDiagLogToSdcard: can not create '" + kSdcard + "' : No such file or directory"));
  EXPECT_TRUE(run.logged('E', "Copy diag log to sdcard failed"));
}

TEST_F(DiagdataCopyTest, LinkInEarlierCopyStaysAndFailsTheRebuild) {
  if (!root_leaves_room_for_removal()) GTEST_SKIP() << "device root too long for this test";
  lay_out_sources();
  put(kSdcardLog + "/a/f1", "earlier log");
  fs::create_symlink(kOutside / "secret", kSdcardLog + "/a/link");
  fs::create_directory_symlink(kOutside, kSdcardLog + "/dirlink");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(run.logged('E', "remove_dir: unknow file type!"));
  EXPECT_EQ(snapshot(kSdcard), (Tree{{"log", "<dir>"},
                                     {"log/a", "<dir>"},
                                     {"log/a/link", "-> " + (kOutside / "secret").string()},
                                     {"log/dirlink", "-> " + kOutside.string()}}));
  EXPECT_EQ(snapshot(kOutside), (Tree{{"secret", "private"}}));
  EXPECT_TRUE(
      run.logged('E', "copyDiagLogToSdcard: can not create '" + kSdcard + "' : File exists"));
  EXPECT_TRUE(run.logged('E', "Copy diag log to sdcard failed"));
}

// The two configured sources are fixed system paths that a device may
// provide as links; below them, links are never followed.
TEST_F(DiagdataCopyTest, ConfiguredSourcesAreReachedThroughLinksButNothingBelowThem) {
  lay_out_sources();
  fs::create_symlink(kOutside / "secret", kLogBase + "/a/link");
  fs::create_directory_symlink(kOutside, kLogBase + "/dirlink");
  fs::rename(kLogBase, kRoot / "real_log_base");
  fs::create_directory_symlink(kRoot / "real_log_base", kLogBase);
  fs::rename(kDataFile, kRoot / "real_data");
  fs::create_symlink(kRoot / "real_data", kDataFile);
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(property(), "ok");
  EXPECT_EQ(snapshot(kSdcard), expected_copy());
  EXPECT_EQ(snapshot(kOutside), (Tree{{"secret", "private"}}));
}

TEST_F(DiagdataCopyTest, ALinkedDataFileThatIsNoRegularFileIsRefused) {
  lay_out_sources();
  fs::remove(kDataFile);
  fs::create_directory_symlink(kOutside, kDataFile);
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_EQ(snapshot(kSdcard), expected_log_copy());
  EXPECT_TRUE(run.logged(
      'E', "copyDiagDataToSdcard: open file " + kDataFile + " failed, not a regular file"));
}

TEST_F(DiagdataCopyTest, PathsTooLongToCopyAreSkipped) {
  // Longest names whose source path fits in 255 characters but whose copy's
  // does not, and a name whose copy's path is exactly 255 characters.
  const std::string long_file(255 - kRootLength - std::string("/data/zvdiagnose/a/").size(), 'f');
  const std::string long_dir(255 - kRootLength - std::string("/data/zvdiagnose/").size(), 'd');
  const std::string fitting(255 - (kSdcardLog + "/a/").size(), 'k');
  lay_out_sources();
  put(kLogBase + "/a/" + long_file, "skipped");
  put(kLogBase + "/" + long_dir + "/x", "skipped");
  put(kLogBase + "/a/" + fitting, "copied");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(property(), "ok");
  Tree expected = expected_copy();
  expected["log/a/" + fitting] = "copied";
  EXPECT_EQ(snapshot(kSdcard), expected);
  EXPECT_TRUE(run.logged(
      'E', "copy_folder: path '" + kSdcardLog + "/a/" + long_file + "' is too long, skip it"));
  EXPECT_TRUE(run.logged(
      'E', "copyDiagLogToSdcard: path '" + kSdcardLog + "/" + long_dir + "' is too long, skip it"));
}

TEST_F(DiagdataCopyTest, PathTooLongToRemoveIsLeftAndFailsTheRebuild) {
  if (!root_leaves_room_for_removal()) GTEST_SKIP() << "device root too long for this test";
  const std::string dir = kSdcardLog + "/a";
  const std::string too_long(127 - dir.size(), 'n');  // path of 128 characters
  const std::string fitting(126 - dir.size(), 'm');   // path of 127 characters
  lay_out_sources();
  put(dir + "/" + too_long, "left");
  put(dir + "/" + fitting, "removed");
  put(kSdcard + "/zvdiagnosedata", "removed");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(
      run.logged('E', "remove_dir: path '" + dir + "/" + too_long + "' is too long, skip it"));
  EXPECT_TRUE(run.logged('I', "remove_dir: begin delete file " + dir + "/" + fitting));
  EXPECT_EQ(snapshot(kSdcard),
            (Tree{{"log", "<dir>"}, {"log/a", "<dir>"}, {"log/a/" + too_long, "left"}}));
  EXPECT_TRUE(
      run.logged('E', "copyDiagLogToSdcard: can not create '" + kSdcard + "' : File exists"));
}

// A log copy that cannot be written leaves the copies incomplete: the log
// stage fails there, and the data copy is not attempted.
TEST_F(DiagdataCopyTest, ALogCopyThatCannotBeWrittenFailsTheRun) {
  lay_out_sources();
  put(kDataFile, pattern(9000));
  const CopierRun run = run_copier({}, 4000);

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(
      run.logged('E', "copy_file: write file " + kSdcardLog + "/a/f2 failed, File too large"));
  EXPECT_FALSE(run.logged('I', "copyDiagLogToSdcard: copy diag log to sdcard successfuly"));
  EXPECT_TRUE(run.logged('E', "Copy diag log to sdcard failed"));
  EXPECT_FALSE(run.logged_by("copyDiagDataToSdcard"));
}

TEST_F(DiagdataCopyTest, ADataCopyThatCannotBeWrittenFailsTheRun) {
  lay_out_sources();
  put(kDataFile, pattern(9000));
  const CopierRun run = run_copier({}, 6000);

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_EQ(snapshot(kSdcard / fs::path("log")).size(), expected_log_copy().size() - 1);
  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: copy diag log to sdcard successfuly"));
  EXPECT_TRUE(run.logged('E', "copyDiagDataToSdcard: write file " + kSdcard +
                                  "/zvdiagnosedata failed, File too large"));
  EXPECT_TRUE(run.logged('E', "Copy diag data to sdcard failed"));
}

// Files whose size limit is crossed only by the last, partial buffer: that
// buffer is written when the copy is flushed, not by any write of a chunk.
TEST_F(DiagdataCopyTest, ACopyCutShortAtItsLastPartialBufferFailsTheRun) {
  lay_out_sources();
  const CopierRun log_run = run_copier({}, 4500);  // f2 has 5000 bytes
  EXPECT_EQ(log_run.status, 255);
  EXPECT_TRUE(
      log_run.logged('E', "copy_file: write file " + kSdcardLog + "/a/f2 failed, File too large"));
  EXPECT_TRUE(log_run.logged('E', "Copy diag log to sdcard failed"));

  put(kDataFile, pattern(7000));
  const CopierRun data_run = run_copier({}, 6000);
  EXPECT_EQ(data_run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(data_run.logged('E', "copyDiagDataToSdcard: write file " + kSdcard +
                                       "/zvdiagnosedata failed, File too large"));
  EXPECT_TRUE(data_run.logged('E', "Copy diag data to sdcard failed"));
}

// An app with storage access may replace what the copier creates or opens
// by a link to a private directory at any moment. The swapped build of the
// program does so at the n-th step of a kind, for every n until the steps
// run out: nothing may land outside the tree, no private file may be
// copied, and the property must tell the outcome truly.
class SwappedStepsTest : public DiagdataCopyTest {
 protected:
  struct SwapRun {
    std::string swapped;  // what the app replaced, empty once the steps ran out
    CopierRun run;
  };

  // Lays out the sources, and an earlier copy when asked, then runs the
  // copier with the app striking at step `n` of `kind`.
  SwapRun run_swapped(const std::string& kind, int n, bool earlier_copy) {
    SetUp();
    lay_out_sources();
    if (earlier_copy) {
      put(kSdcard + "/zvdiagnosedata", "earlier data");
      put(kSdcardLog + "/a/f1", "earlier log");
    }
    SwapRun swap;
    swap.run = run_copier({}, RLIM_INFINITY, (kind + " " + std::to_string(n)).c_str());
    swap.swapped = read_file(kRoot / "swapped");
    return swap;
  }

  // Every step at which the app strikes ends the run as `outcome` tells;
  // the run after the last step is undisturbed. Returns the step count.
  template <typename Outcome>
  int strike_at_every_step(const std::string& kind, bool earlier_copy, Outcome outcome) {
    for (int n = 1; n < 100; ++n) {
      const SwapRun swap = run_swapped(kind, n, earlier_copy);
      SCOPED_TRACE(kind + " step " + std::to_string(n) + ": " + swap.swapped);
      if (!swap.swapped.empty() && outcome(swap.swapped) == "followed") {
        // A configured source that is a link is the device's own choice.
        EXPECT_EQ(swap.run.status, 0);
        EXPECT_EQ(property(), "ok");
        continue;
      }
      std::vector<std::string> outside;
      for (const auto& entry : snapshot(kOutside)) outside.push_back(entry.first);
      EXPECT_EQ(outside, std::vector<std::string>{"secret"});
      EXPECT_EQ(read_file(kOutside / "secret"), "private");
      for (const auto& [name, content] : snapshot(kSdcard)) EXPECT_NE(content, "private") << name;
      if (swap.swapped.empty()) {
        EXPECT_EQ(swap.run.status, 0);
        EXPECT_EQ(property(), "ok");
        EXPECT_EQ(snapshot(kSdcard), expected_copy());
        return n - 1;
      }
      const std::string expected = outcome(swap.swapped);
      EXPECT_EQ(property(), expected);
      if (expected == "ok") {
        EXPECT_EQ(swap.run.status, 0);
        // Only what was taken away is missing; what is there is whole.
        const Tree whole = expected_copy();
        for (const auto& [name, content] : snapshot(kSdcard)) {
          EXPECT_TRUE(whole.count(name) == 1 && whole.at(name) == content) << name;
        }
      } else {
        EXPECT_EQ(swap.run.status, 255);
        const std::string last = swap.run.log.empty() ? "" : swap.run.log.back().message;
        EXPECT_TRUE(last == "Copy diag log to sdcard failed" ||
                    last == "Copy diag data to sdcard failed")
            << last;
      }
    }
    ADD_FAILURE() << kind << ": the steps do not run out";
    return 0;
  }
};

// Every directory created and every entry opened on shared storage is a
// step of the copy that the swap takes away: each one fails the run.
std::string fails(const std::string&) {
  return "fail";
}

TEST_F(SwappedStepsTest, EachDirectoryCreatedSwappedForALinkFailsAndWritesNothingOutside) {
  // The shared-storage directory, its log directory and a, b and empty.
  EXPECT_EQ(strike_at_every_step("mkdir", false, fails), 5);
}

TEST_F(SwappedStepsTest, EachEntryOpenedSwappedForALinkFailsAndWritesNothingOutside) {
  // The five directories tested and opened again once made, three copies,
  // and the data stage's directory and copy.
  EXPECT_EQ(strike_at_every_step("open", false, fails), 15);
  // With an earlier copy to remove, the removal's steps too.
  if (root_leaves_room_for_removal()) {
    EXPECT_GT(strike_at_every_step("open", true, fails), 15);
  }
}

// A source entry swapped between listing and opening is not followed; a
// log directory or file that cannot be opened is left out, as an
// unreadable one is. The log base and the data file themselves are fixed
// system paths that a device may provide as links: those are followed.
TEST_F(SwappedStepsTest, SourcesSwappedForLinksAreNotFollowed) {
  const auto outcome = [](const std::string& swapped) {
    const bool configured =
        swapped == "source " + kLogBase + "\n" || swapped == "source " + kDataFile + "\n";
    return std::string(configured ? "followed" : "ok");
  };
  // The log base, a, b and empty, three log files and the data file.
  EXPECT_EQ(strike_at_every_step("source", false, outcome), 8);
}

}  // namespace
