// The chunk directory reaches the disk whole before its name does: its file
// system is flushed with one syncfs (or, where syncfs would not do as
// much, every file and directory below it with fsync) before the rename
// that publishes it, and the data directory after it. A failing step is
// reported.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "cycle/chunk_unpack.h"
#include "files/testing/file_call_recorder.h"
#include "files/testing/test_support.h"

namespace kelmo {
namespace {

namespace fs = boost::filesystem;

using testing_support::describe;
using testing_support::file_exists;
using testing_support::FileCall;
using testing_support::FileCallRecorder;
using testing_support::FileOp;
using testing_support::find_call;
using testing_support::find_rename_to;
using testing_support::normal_path;
using testing_support::TempDir;
using testing_support::write_file;

class ChunkUnpackDurabilityTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(data_); }

  // Unpacks chunk3 with a stand-in for tar that writes two windows and a
  // subdirectory, with `failure` given by the recorder.
  bool unpack(const std::function<void(FileCallRecorder&)>& failure) {
    FileCallRecorder recorder(dir_.path());
    EXPECT_EQ(recorder.error(), "");
    failure(recorder);
    testing::internal::CaptureStdout();
    const bool done = unpack_chunk_whole(data_, "chunk3", [&](const std::string& into) {
      staging_ = normal_path(into + "chunk3");
      fs::create_directories(into + "chunk3/sub");
      write_file(into + "chunk3/neg_1", "1,2,3,4,5,6\n");
      write_file(into + "chunk3/sub/neg_2", "1,2,3,4,5,6\n");
      return true;
    });
    output_ = testing::internal::GetCapturedStdout();
    calls_ = recorder.calls();
    return done;
  }

  TempDir dir_;
  const std::string data_ = dir_ / "data/";
  std::string staging_;
  std::string output_;
  std::vector<FileCall> calls_;
};

TEST_F(ChunkUnpackDurabilityTest, EveryFileIsFlushedBeforeTheRenameAndTheDataDirectoryAfter) {
  ASSERT_TRUE(unpack([](FileCallRecorder&) {}));
  const int rename = find_rename_to(calls_, data_ + "chunk3");
  ASSERT_GE(rename, 0) << describe(calls_);
  EXPECT_EQ(calls_[static_cast<size_t>(rename)].path, staging_);
  // syncfs is made on the directory tar unpacks into, the chunk's parent.
  const int synced = find_call(calls_, FileOp::kSyncfs, staging_.substr(0, staging_.rfind('/')));
  if (synced >= 0) {
    EXPECT_LT(synced, rename) << "file system flushed after the rename\n" << describe(calls_);
  } else {
    for (const std::string& flushed :
         {staging_ + "/neg_1", staging_ + "/sub/neg_2", staging_ + "/sub", staging_}) {
      const int flush = find_call(calls_, FileOp::kFsync, flushed);
      EXPECT_GE(flush, 0) << flushed << " never flushed\n" << describe(calls_);
      EXPECT_LT(flush, rename) << flushed << " flushed after the rename\n" << describe(calls_);
    }
  }
  EXPECT_GT(find_call(calls_, FileOp::kFsync, data_, static_cast<size_t>(rename)), rename)
      << describe(calls_);
}

TEST_F(ChunkUnpackDurabilityTest, AFileThatCannotBeFlushedLeavesNoChunkDirectory) {
  EXPECT_FALSE(unpack([](FileCallRecorder& r) {
    r.fail(FileOp::kFsync, 1, EIO, "neg_2");
    r.fail(FileOp::kSyncfs, 1, EIO, "chunk3");
  }));
  EXPECT_FALSE(file_exists(data_ + "chunk3"));
  EXPECT_TRUE(fs::is_empty(data_));
  EXPECT_EQ(output_, "chunk3 not unpacked: cannot flush '" + staging_ + "': Input/output error\n");
}

TEST_F(ChunkUnpackDurabilityTest, ARefusedRenameLeavesNoChunkDirectory) {
  EXPECT_FALSE(unpack([](FileCallRecorder& r) { r.fail(FileOp::kRename, 1, ENOSPC); }));
  EXPECT_FALSE(file_exists(data_ + "chunk3"));
  EXPECT_TRUE(fs::is_empty(data_));
  EXPECT_EQ(output_, "chunk3 not unpacked: cannot rename '" + staging_ + "' into place at '" +
                         normal_path(data_ + "chunk3") + "': No space left on device\n");
}

// The directory stands whole under its name; only the name may not outlive
// a power cut, after which the chunk is unpacked again. That is said, not
// hidden.
TEST_F(ChunkUnpackDurabilityTest, AFailedFlushOfTheDataDirectoryIsReported) {
  EXPECT_TRUE(unpack(
      [this](FileCallRecorder& r) { r.fail(FileOp::kFsync, 1, EIO, normal_path(data_) + " "); }));
  EXPECT_TRUE(file_exists(data_ + "chunk3/sub/neg_2"));
  EXPECT_EQ(output_, "cannot flush '" + data_ + "': Input/output error\n");
}

}  // namespace
}  // namespace kelmo
