#include "files/atomic_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "files/testing/test_support.h"

namespace kelmo {
namespace {

using testing_support::file_exists;
using testing_support::list_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(AtomicFileTest, DestinationUnchangedUntilCommit) {
  TempDir dir;
  write_file(dir / "target", "old");
  {
    AtomicFileWriter writer(dir / "target");
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(writer.append("new", 3));
    EXPECT_EQ(read_file(dir / "target"), "old");
    ASSERT_TRUE(writer.commit());
  }
  EXPECT_EQ(read_file(dir / "target"), "new");
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"target"});
}

TEST(AtomicFileTest, AbandonedWriteLeavesNoTrace) {
  TempDir dir;
  write_file(dir / "target", "old");
  {
    AtomicFileWriter writer(dir / "target");
    ASSERT_TRUE(writer.append("partial", 7));
  }
  EXPECT_EQ(read_file(dir / "target"), "old");
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"target"});
}

// A caller that gives up on a write reports the errno of its failure
// after the writer has gone: removing the temporary file, even where that
// fails, must not replace it.
TEST(AtomicFileTest, AbandonedWriteKeepsTheCallersErrno) {
  TempDir dir;
  write_file(dir / "target", "old");
  {
    AtomicFileWriter writer(dir / "target");
    ASSERT_TRUE(writer.append("partial", 7));
    const std::vector<std::string> files = list_files(dir.path());
    for (const std::string& name : files) {
      if (name != "target") {
        ASSERT_EQ(::unlink((dir / name).c_str()), 0);
      }
    }
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(read_file(dir / "target"), "old");
}

TEST(AtomicFileTest, KeepsModeOfReplacedFile) {
  TempDir dir;
  write_file(dir / "target", "old");
  ASSERT_EQ(chmod((dir / "target").c_str(), 0640), 0);
  ASSERT_TRUE(replace_file_contents(dir / "target", "new"));
  struct stat status;
  ASSERT_EQ(stat((dir / "target").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// Runs `body` in a child process that, like the trainer on a device, may
// not override file permissions; returns whether `body` returned true.
bool without_privileges(const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A writable file in a directory where nothing may be created, as the
// sensor hub's file can be on a device.
TEST(AtomicFileTest, RewritesInPlaceWhereNoFileMayBeCreated) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::create_directory(dir / "locked");
  write_file(dir / "locked/target", "old content, longer than the new one");
  ASSERT_EQ(chmod((dir / "locked/target").c_str(), 0666), 0);
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
  EXPECT_TRUE(
      without_privileges([&] { return replace_file_contents(dir / "locked/target", "new"); }));
  EXPECT_EQ(read_file(dir / "locked/target"), "new");
  EXPECT_EQ(list_files(dir / "locked"), std::vector<std::string>{"target"});

  // Neither a new file nor this one: the error says why.
  ASSERT_EQ(chmod((dir / "locked/target").c_str(), 0444), 0);
  EXPECT_TRUE(without_privileges(
      [&] { return !replace_file_contents(dir / "locked/target", "newer") && errno == EACCES; }));
  EXPECT_EQ(read_file(dir / "locked/target"), "new");
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0755), 0);
}

TEST(AtomicFileTest, KeepsTheSecurityLabelOfTheReplacedFile) {
  TempDir dir;
  write_file(dir / "target", "old");
  const std::string label = "u:object_r:sensors_persist_file:s0";
  if (setxattr((dir / "target").c_str(), "security.selinux", label.c_str(), label.size() + 1, 0) !=
      0) {
    GTEST_SKIP() << "this file system keeps no security labels";
  }
  ASSERT_TRUE(replace_file_contents(dir / "target", "new"));
  char kept[128] = {};
  ASSERT_EQ(getxattr((dir / "target").c_str(), "security.selinux", kept, sizeof kept),
            static_cast<ssize_t>(label.size() + 1));
  EXPECT_EQ(std::string(kept), label);
}

TEST(AtomicFileTest, WritesThroughASymbolicLink) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  write_file(dir / "real/target", "old");
  ASSERT_EQ(symlink("real/target", (dir / "link").c_str()), 0);
  ASSERT_TRUE(replace_file_contents(dir / "link", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "real/target"), "new");
  EXPECT_EQ(list_files(dir / "real"), std::vector<std::string>{"target"});

  // A link whose file is not there yet gets it created where it points.
  ASSERT_EQ(symlink((dir / "real/later").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_TRUE(replace_file_contents(dir / "dangling", "first"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
  EXPECT_EQ(read_file(dir / "real/later"), "first");
}

TEST(AtomicFileTest, AppendingReplacesTheListWhole) {
  TempDir dir;
  ASSERT_TRUE(append_line_durably(dir / "list", "a"));
  ASSERT_TRUE(append_line_durably(dir / "list", "b c"));
  EXPECT_EQ(read_file(dir / "list"), "a\nb c\n");
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"list"});
  EXPECT_FALSE(append_line_durably(dir / "missing_dir/list", "a"));
  EXPECT_FALSE(file_exists(dir / "missing_dir"));
}

}  // namespace
}  // namespace kelmo
