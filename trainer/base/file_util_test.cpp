/*
 * Tests the file helpers in a real temporary directory: which entries count as regular files and
 * how their paths are joined, how trees and directories are removed or made, the errno each
 * failure leaves, the messages the throwing forms build from it, and how fail_with maps each error
 * category.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "base/error.h"
#include "base/fs_errno.h"
#include "files/testing/test_support.h"

namespace kelmo {
namespace {

using testing_support::read_file;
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
  // Beside the two regular files go a directory, a FIFO, a link to a regular file, a dangling link
  // and a link to a directory; only a, b and to_a should count.
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "to_a").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "sub").c_str(), (dir / "to_sub").c_str()), 0);

  // The expected list is taken from list_directory so that it follows the directory's own order,
  // which the regular-file lists keep unsorted.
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
  // dir.path() ends with "/", as the joined_path_prefix checks below also show, so plain
  // concatenation joins here.
  for (std::string& name : names) name.insert(0, dir.path());
  EXPECT_EQ(names, expected);

  // Without the trailing slash, regular_files_in must add one; the result is sorted since only the
  // members matter here.
  const std::string without_slash = dir.path().substr(0, dir.path().size() - 1);
  std::vector<std::string> joined = regular_files_in(without_slash);
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(joined, (std::vector<std::string>{without_slash + "/a", without_slash + "/b",
                                              without_slash + "/to_a"}));
  EXPECT_EQ(joined_path_prefix(without_slash), dir.path());
  EXPECT_EQ(joined_path_prefix(dir.path()), dir.path());
  EXPECT_TRUE(regular_files_in(dir / "missing").empty());
  // A missing directory and a regular file both give an empty list rather than an error.
  EXPECT_TRUE(regular_files_in(dir / "a").empty());
}

// The helpers report failures through errno, so each case checks the
// errno a caller would turn into its message.
TEST(FileUtilTest, TreesAndDirectoriesAreMadeAndRemovedOrSayWhyNot) {
  TempDir dir;
  write_file(dir / "tree/a/b/c", "deep");
  write_file(dir / "tree/top", "top");
  write_file(dir / "file", "x");

  EXPECT_TRUE(remove_tree(dir / "tree"));
  EXPECT_FALSE(path_exists(dir / "tree"));
  EXPECT_TRUE(remove_tree(dir / "tree")) << "a tree that is not there counts as removed";
  // A path through a regular file finds nothing to remove and also succeeds.
  EXPECT_TRUE(remove_tree(dir / "file/below")) << "nothing is there to remove";
  // errno is cleared so each check sees only what the helper set.
  errno = 0;
  // A 300-character component is longer than a file name may be, so ENAMETOOLONG comes back and
  // fail_with passes it on.
  EXPECT_FALSE(remove_tree(dir / std::string(300, 'n')));
  EXPECT_EQ(errno, ENAMETOOLONG);

  EXPECT_TRUE(make_directory(dir / "made"));
  EXPECT_TRUE(make_directory(dir / "made")) << "a directory already there counts as made";
  errno = 0;
  // A regular file already at the path is not a directory already there, so it fails with EEXIST.
  EXPECT_FALSE(make_directory(dir / "file"));
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  EXPECT_FALSE(make_directory(dir / "missing/child"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST(FileUtilTest, ThrowingFormsNameThePathAndTheReason) {
  TempDir dir;
  write_file(dir / "file", "x");
  // A missing throw yields "nothing thrown", which then fails the comparison.
  const auto message_of = [](const std::function<void()>& step) {
    try {
      step();
    } catch (const Error& error) {
      return std::string(error.what());
    }
    return std::string("nothing thrown");
  };
  EXPECT_EQ(message_of([&] { make_directory_or_throw(dir / "missing/child"); }),
            "cannot create directory '" + dir / "missing/child" + "': No such file or directory");
  const std::string too_long = dir / std::string(300, 'n');
  EXPECT_EQ(message_of([&] { remove_tree_or_throw(too_long); }),
            "cannot remove '" + too_long + "': File name too long");
  // unlink through a regular file fails with ENOTDIR, which, unlike ENOENT, is not taken as
  // absent.
  EXPECT_EQ(message_of([&] { remove_file_or_throw(dir / "file/below"); }),
            "cannot remove '" + dir / "file/below" + "': Not a directory");
  EXPECT_NO_THROW(remove_file_or_throw(dir / "absent"));
  EXPECT_NO_THROW(remove_file_or_throw(dir / "file"));
  EXPECT_FALSE(path_exists(dir / "file"));
}

TEST(FileUtilTest, AListingThatCannotBeOpenedIsAFailureNotAnEmptyDirectory) {
  TempDir dir;
  write_file(dir / "file", "x");
  // "stale" checks that a failed call clears names.
  std::vector<std::string> names = {"stale"};
  errno = 0;
  EXPECT_FALSE(regular_file_names_in(dir / "missing", names));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(names.empty());
  // opendir on a regular file fails with ENOTDIR.
  EXPECT_FALSE(regular_file_names_in(dir / "file", names));
  EXPECT_EQ(errno, ENOTDIR);
  ASSERT_TRUE(regular_file_names_in(dir.path(), names));
  EXPECT_EQ(names, std::vector<std::string>{"file"});
}

// A code of the system's categories is an errno already; one of another
// category has none and must not pass for a misleading one.
TEST(FileUtilTest, ErrorCodesBecomeTheirErrnoOrAnIoError) {
  errno = 0;
  // Both the system and the generic category pass their value through as errno.
  EXPECT_FALSE(fail_with(boost::system::error_code(ENOSPC, boost::system::system_category())));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(fail_with(boost::system::error_code(EACCES, boost::system::generic_category())));
  EXPECT_EQ(errno, EACCES);

  class OtherCategory : public boost::system::error_category {
   public:
    const char* name() const noexcept override { return "other"; }
    std::string message(int) const override { return "other"; }
  };
  static const OtherCategory other;
  // A foreign category's value ENOSPC must not be read as an errno, so EIO is set.
  EXPECT_FALSE(fail_with(boost::system::error_code(ENOSPC, other)));
  EXPECT_EQ(errno, EIO);
}

}  // namespace
}  // namespace kelmo
