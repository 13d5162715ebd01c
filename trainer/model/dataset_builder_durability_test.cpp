// The dataset's records reach the disk before the build returns (a new
// dataset is flushed once, when it is closed), and a commit or a flush
// that fails (a full device, an I/O error) ends the build with its reason
// instead of leaving a dataset that lacks records.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "files/testing/file_call_recorder.h"
#include "files/testing/test_support.h"
#include "model/dataset_builder.h"
#include "samples/testing/window_files.h"

namespace kelmo {
namespace {

using testing_support::describe;
using testing_support::FileCall;
using testing_support::FileCallRecorder;
using testing_support::FileOp;
using testing_support::find_call;
using testing_support::pickup_window;
using testing_support::TempDir;
using testing_support::window_text;
using testing_support::write_file;

class DatasetDurabilityTest : public testing::Test {
 protected:
  void SetUp() override {
    settings_.insert("ROOT_DIR", root_.path());
    settings_.insert("FILE_LIST_ALL", "all.txt");
    settings_.insert("FILE_LIST_SQL", "pos.txt");
    settings_.insert("LMDB_DIR", "lmdb");
    boost::filesystem::create_directory(samples_);
    write_file(samples_ + "/1_5000", window_text(pickup_window()));
    write_file(samples_ + "/neg_a", window_text(std::vector<float>(120, 0.25f)));
    write_file(root_ / "pos.txt", "1_5000 1\n");
    write_file(root_ / "neg", "neg_a 0\r\n");
  }

  int32_t build() {
    testing::internal::CaptureStdout();
    const int32_t stored = build_lmdb_dataset(settings_, samples_, 1, root_ / "neg");
    testing::internal::GetCapturedStdout();
    return stored;
  }

  TempDir root_;
  const std::string samples_ = root_ / "chunk0";
  const std::string data_file_ = root_ / "lmdb/data.mdb";
  Settings settings_;
};

TEST_F(DatasetDurabilityTest, TheRecordsAreFlushedBeforeTheBuildReturns) {
  std::vector<FileCall> calls;
  {
    FileCallRecorder recorder(root_.path());
    ASSERT_EQ(build(), 2);
    calls = recorder.calls();
  }
  const int written = find_call(calls, FileOp::kWrite, data_file_);
  ASSERT_GE(written, 0) << describe(calls);
  const int flushed =
      find_call(calls, FileOp::kFdatasync, data_file_, static_cast<size_t>(written));
  const int flushed_whole =
      find_call(calls, FileOp::kFsync, data_file_, static_cast<size_t>(written));
  EXPECT_TRUE(flushed >= 0 || flushed_whole >= 0) << describe(calls);
}

// The model library ends the process on a failed commit or flush; the
// trainer turns that into its failure status, and the reason is on
// standard error.
TEST_F(DatasetDurabilityTest, ACommitOrFlushThatCannotReachTheDiskEndsTheBuildWithItsReason) {
  const std::string commit_failed = "cannot commit to LMDB '" + (root_ / "lmdb") + "': ";
  const std::string flush_failed = "cannot flush LMDB '" + (root_ / "lmdb") + "': ";
  EXPECT_EXIT(
      {
        FileCallRecorder recorder(root_.path());
        recorder.fail(FileOp::kFdatasync, 1, EIO, "data.mdb");
        recorder.fail(FileOp::kFsync, 1, EIO, "data.mdb");
        build();
      },
      testing::ExitedWithCode(1), flush_failed + "Input/output error");
  EXPECT_EXIT(
      {
        FileCallRecorder recorder(root_.path());
        // The first write lays out the new file's header when it is
        // opened; the device fills up from the commit's pages on.
        recorder.fail(FileOp::kWrite, 2, ENOSPC, "data.mdb", true);
        build();
      },
      testing::ExitedWithCode(1), commit_failed + "No space left on device");
}

// A merged list that cannot be written whole ends the build, saying why:
// a list cut short would train on a part of the samples.
TEST_F(DatasetDurabilityTest, AListThatCannotBeWrittenEndsTheBuildWithItsReason) {
  const std::string list = root_ / "all.txt";
  try {
    FileCallRecorder recorder(root_.path());
    recorder.fail(FileOp::kWrite, 1, ENOSPC, "all.txt");
    static_cast<void>(build());
    ADD_FAILURE() << "no error";
  } catch (const DatasetError& error) {
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(error.what()),
              "cannot write list file '" + list + "': No space left on device");
  }
  settings_ = Settings();
  settings_.insert("ROOT_DIR", root_.path());
  settings_.insert("FILE_LIST_ALL", "missing_dir/all.txt");
  settings_.insert("FILE_LIST_SQL", "pos.txt");
  settings_.insert("LMDB_DIR", "lmdb");
  try {
    static_cast<void>(build());
    ADD_FAILURE() << "no error";
  } catch (const DatasetError& error) {
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(error.what()), "cannot write list file '" +
                                             (root_ / "missing_dir/all.txt") +
                                             "': No such file or directory");
  }
}

}  // namespace
}  // namespace kelmo
