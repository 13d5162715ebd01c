/*
 * Checks, on real files in a TempDir, three behaviours of AtomicFileWriter and
 * replace_file_contents. The destination keeps its old content until commit. A writer destroyed
 * without a commit leaves nothing but the destination. A replaced file keeps its permission bits.
 */
#include "atomic_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kelmo {
namespace {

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
  // A listing that holds only "target" shows the temporary file was renamed away rather than left
  // beside it.
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"target"});
}

TEST(AtomicFileTest, AbandonedWriteLeavesNoTrace) {
  TempDir dir;
  write_file(dir / "target", "old");
  {
    AtomicFileWriter writer(dir / "target");
    // The result is ignored because the destructor alone must remove the temporary file here.
    writer.append("partial", 7);
  }
  EXPECT_EQ(read_file(dir / "target"), "old");
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"target"});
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

}  // namespace
}  // namespace kelmo
