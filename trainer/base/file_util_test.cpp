#include "base/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/test_support.h"

namespace kelmo {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Regular files are told from the rest by the listing's entry types where
// the file system gives them, and by the file's status through links: a
// link to a regular file counts, a dangling link, a FIFO and a directory
// do not. The paths are joined as a path is, in the directory's order.
TEST(FileUtilTest, RegularFilesAreTheListingsRegularEntriesAndLinksToThem) {
  TempDir dir;
  write_file(dir / "a", "1");
  write_file(dir / "b", "2");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "to_a").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "to_sub").c_str()), 0);

  std::vector<std::string> listed;
  ASSERT_TRUE(list_directory(dir.path(), listed));
  std::vector<std::string> expected;
  for (const std::string& path : listed) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name == "a" || name == "b" || name == "to_a") expected.push_back(path);
  }
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(regular_files_in(dir.path()), expected);
  std::vector<std::string> names = regular_file_names_in(dir.path());
  for (std::string& name : names) name.insert(0, dir.path());
  EXPECT_EQ(names, expected);

  const std::string without_slash = dir.path().substr(0, dir.path().size() - 1);
  std::vector<std::string> joined = regular_files_in(without_slash);
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(joined, (std::vector<std::string>{without_slash + "/a", without_slash + "/b",
                                              without_slash + "/to_a"}));
  EXPECT_EQ(joined_path_prefix(without_slash), dir.path());
  EXPECT_EQ(joined_path_prefix(dir.path()), dir.path());
  EXPECT_TRUE(regular_files_in(dir / "missing").empty());
  EXPECT_TRUE(regular_files_in(dir / "a").empty());
}

}  // namespace
}  // namespace kelmo
