#include "files/testing/file_call_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "files/testing/test_support.h"

namespace kelmo {
namespace testing_support {
namespace {

// Each recorded call as "op path[ -> target][ !errno]".
std::vector<std::string> summary(const std::vector<FileCall>& calls) {
  std::vector<std::string> lines;
  for (const FileCall& call : calls) {
    std::string line = std::string(file_op_name(call.op)) + " " + call.path;
    if (!call.target.empty()) line += " -> " + call.target;
    if (call.error != 0) line += " !" + std::to_string(call.error);
    lines.push_back(line);
  }
  return lines;
}

// The calls the C library offers in two forms are seen in both, under
// the path they reach, and what they do is still done.
TEST(FileCallRecorderTest, RecordsEveryKindOfCallUnderItsPath) {
  TempDir dir;
  const std::string root = normal_path(dir.path());
  FileCallRecorder recorder(dir.path());
  ASSERT_EQ(recorder.error(), "");
  const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  ASSERT_EQ(::mkdirat(dir_fd, "sub", 0755), 0);
  ASSERT_EQ(::mkdir((dir / "sub/./deeper").c_str(), 0755), 0);
  const int fd = ::openat(dir_fd, "sub//a", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "xy", 2), 2);
  ASSERT_EQ(::pwrite(fd, "z", 1, 2), 1);
  ASSERT_EQ(::fdatasync(fd), 0);
  ASSERT_EQ(::fsync(fd), 0);
  ASSERT_EQ(::syncfs(fd), 0);
  ::close(fd);
  ASSERT_EQ(::renameat(dir_fd, "sub/a", dir_fd, "b"), 0);
  ASSERT_EQ(std::rename((dir / "b").c_str(), (dir / "c").c_str()), 0);
  ASSERT_EQ(::unlinkat(dir_fd, "sub/deeper", AT_REMOVEDIR), 0);
  ASSERT_EQ(::unlink((dir / "c").c_str()), 0);
  ::close(dir_fd);
  EXPECT_EQ(
      summary(recorder.calls()),
      (std::vector<std::string>{
          "open " + root, "mkdir " + root + "/sub", "mkdir " + root + "/sub/deeper",
          "open " + root + "/sub/a", "write " + root + "/sub/a", "write " + root + "/sub/a",
          "fdatasync " + root + "/sub/a", "fsync " + root + "/sub/a", "syncfs " + root + "/sub/a",
          "rename " + root + "/sub/a -> " + root + "/b", "rename " + root + "/b -> " + root + "/c",
          "unlink " + root + "/sub/deeper", "unlink " + root + "/c"}));
}

TEST(FileCallRecorderTest, CallsOutsideTheRootAreNeitherRecordedNorFailed) {
  TempDir watched;
  TempDir other;
  FileCallRecorder recorder(watched.path());
  recorder.fail(FileOp::kOpen, 1, EIO);
  const int fd = ::open((other / "f").c_str(), O_WRONLY | O_CREAT, 0644);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  // A name that merely starts like the root is outside it.
  const std::string sibling = normal_path(watched.path()) + "x";
  const int sibling_fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT, 0644);
  EXPECT_GE(sibling_fd, 0);
  if (sibling_fd >= 0) ::close(sibling_fd);
  ::unlink(sibling.c_str());
  EXPECT_TRUE(recorder.calls().empty()) << describe(recorder.calls());
}

// Only the chosen call fails, without reaching the file system; with
// "and later", so does every later one that matches.
TEST(FileCallRecorderTest, FailsTheChosenCallsOnly) {
  TempDir dir;
  FileCallRecorder recorder(dir.path());
  recorder.fail(FileOp::kMkdir, 2, ENOSPC, "/m");
  recorder.fail(FileOp::kRename, 1, EXDEV, "", true);
  EXPECT_EQ(::mkdir((dir / "d").c_str(), 0755), 0);  // no "/m" in it: not counted
  EXPECT_EQ(::mkdir((dir / "m1").c_str(), 0755), 0);
  errno = 0;
  EXPECT_EQ(::mkdir((dir / "m2").c_str(), 0755), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(file_exists(dir / "m2"));
  EXPECT_EQ(::mkdir((dir / "m3").c_str(), 0755), 0);
  for (const char* to : {"r1", "r2"}) {
    errno = 0;
    EXPECT_EQ(std::rename((dir / "d").c_str(), (dir / to).c_str()), -1) << to;
    EXPECT_EQ(errno, EXDEV) << to;
  }
  EXPECT_TRUE(file_exists(dir / "d"));
  // A real failure is recorded with its errno too.
  EXPECT_EQ(::unlink((dir / "absent").c_str()), -1);
  const std::vector<FileCall> calls = recorder.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().error, ENOENT);
  EXPECT_EQ(calls[2].error, ENOSPC);
}

TEST(FileCallRecorderTest, TellsAPublishedFileFromOneLeftUnflushed) {
  TempDir dir;
  std::vector<FileCall> calls;
  {
    FileCallRecorder recorder(dir.path());
    const int fd = ::open((dir / ".t").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
    ASSERT_EQ(std::rename((dir / ".t").c_str(), (dir / "u").c_str()), 0);
    ASSERT_EQ(std::rename((dir / "u").c_str(), (dir / "v").c_str()), 0);
    const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::fsync(dir_fd), 0);
    ::close(dir_fd);
    calls = recorder.calls();
  }
  // Flushed, then renamed twice, then its directory flushed.
  EXPECT_EQ(missing_durable_steps(calls, dir / "v"), "");
  // Written again after the flush: the rename would publish unflushed data.
  std::vector<FileCall> late_write = calls;
  late_write.insert(late_write.begin() + 3,
                    FileCall{FileOp::kWrite, normal_path(dir / ".t"), "", 0});
  EXPECT_NE(missing_durable_steps(late_write, dir / "v"), "");
  // No flush of the directory after the rename.
  std::vector<FileCall> no_directory(calls.begin(), calls.end() - 2);
  EXPECT_NE(missing_durable_steps(no_directory, dir / "v"), "");
  EXPECT_NE(missing_durable_steps(calls, dir / "w"), "");
}

}  // namespace
}  // namespace testing_support
}  // namespace kelmo
