/*
 * Tests that a copy silently replaces a longer destination with exactly the source bytes, and that
 * each failure prints "Error", keeps the destination, leaves no other file and sets errno for the
 * message copy_file_or_throw throws.
 */
#include "base/file_copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/error.h"

#include "files/testing/test_support.h"

namespace kelmo {
namespace {

using testing_support::list_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(FileCopyTest, CopiesExactBytesOverLongerFile) {
  TempDir dir;
  std::string model(200000, '\0');
  // i * 7 wraps in char, so the content holds zero bytes among many other values; 200000 bytes
  // take three full 64 KiB reads and then a short one.
  for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i * 7);
  write_file(dir / "source", model);
  // A longer old file shows that no stale tail survives the copy.
  write_file(dir / "dest", std::string(300000, 'z'));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(copy_whole_file(dir / "source", dir / "dest"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(dir / "dest"), model);
}

TEST(FileCopyTest, FailedCopyPrintsErrorAndKeepsDestination) {
  TempDir dir;
  write_file(dir / "dest", "current model");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(copy_whole_file(dir / "missing", dir / "dest"));
  const int missing_error = errno;
  // EISDIR is expected here, whether it is set when the directory is opened or when it is read.
  EXPECT_FALSE(copy_whole_file(dir.path(), dir / "dest"));  // a directory is no source
  const int directory_error = errno;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error\nError\n");
  // errno tells the caller why, for its message.
  EXPECT_EQ(missing_error, ENOENT);
  EXPECT_EQ(directory_error, EISDIR);
  EXPECT_EQ(read_file(dir / "dest"), "current model");
  // Neither failed copy may leave another file in the directory.
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"dest"});

  write_file(dir / "source", "x");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(copy_whole_file(dir / "source", dir / "no-such-dir/dest"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error\n");

  // A copy the run cannot go on without names both files and the reason.
  ::testing::internal::CaptureStdout();
  try {
    copy_file_or_throw(dir / "source", dir / "no-such-dir/dest");
    ADD_FAILURE() << "no error thrown";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot copy '" + (dir / "source") + "' to '" +
                                             (dir / "no-such-dir/dest") +
                                             "': No such file or directory");
  }
  // The throwing form goes through copy_whole_file, so it prints "Error" too.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error\n");
}

}  // namespace
}  // namespace kelmo
