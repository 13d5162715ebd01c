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
CopierRun run_copier(std::vector<std::string> args = {}, rlim_t file_size_limit = RLIM_INFINITY) {
  const std::vector<std::string> launcher = {DIAGDATA_COPY_LAUNCHER};
  args.insert(args.begin(), DIAGDATA_COPY);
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

TEST_F(DiagdataCopyTest, LinksAmongSourcesAreNotFollowed) {
  lay_out_sources();
  fs::create_symlink(kOutside / "secret", kLogBase + "/a/link");
  fs::create_directory_symlink(kOutside, kLogBase + "/dirlink");
  fs::remove(kDataFile);
  fs::create_symlink(kOutside / "secret", kDataFile);
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_EQ(snapshot(kSdcard), expected_log_copy());
  EXPECT_TRUE(run.logged('E', "copyDiagDataToSdcard: open file " + kDataFile +
                                  " failed, Too many levels of symbolic links"));
  EXPECT_EQ(snapshot(kOutside), (Tree{{"secret", "private"}}));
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

}  // namespace
