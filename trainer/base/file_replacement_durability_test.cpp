// The base layer's durable writers, watched call by call: the new content
// reaches the disk before its name does, the name reaches it before the
// writer reports success, and a failing step is reported.
#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/file_copy.h"
#include "base/status_record.h"
#include "files/atomic_file.h"
#include "files/testing/file_call_recorder.h"
#include "files/testing/test_support.h"

namespace kelmo {
namespace {

using testing_support::FileCall;
using testing_support::FileCallRecorder;
using testing_support::FileOp;
using testing_support::list_files;
using testing_support::missing_durable_steps;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// One durable writer: it replaces the file at its path and says whether
// it did, leaving errno set when it did not.
struct Writer {
  const char* name;
  std::function<bool(const std::string& path)> write;
};

StatusRecord a_record() {
  StatusRecord record;
  record.current_cycle = 4;
  record.progress = 1;
  return record;
}

std::vector<Writer> writers(const std::string& source) {
  return {
      {"replace_file_contents",
       [](const std::string& path) { return replace_file_contents(path, "new content"); }},
      {"write_status", [](const std::string& path) { return write_status(path, a_record()); }},
      {"append_line_durably",
       [](const std::string& path) { return append_line_durably(path, "a line"); }},
      {"copy_whole_file",
       [source](const std::string& path) {
         testing::internal::CaptureStdout();
         const bool copied = copy_whole_file(source, path);
         testing::internal::GetCapturedStdout();
         return copied;
       }},
  };
}

class DurableWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "source", "copied content");
    write_file(target_, "old");
  }

  // Runs `writer` with `failure` given by the recorder; returns whether it
  // succeeded and keeps errno in error_.
  bool run(const Writer& writer, const std::function<void(FileCallRecorder&)>& failure) {
    FileCallRecorder recorder(dir_.path());
    EXPECT_EQ(recorder.error(), "");
    failure(recorder);
    errno = 0;
    const bool done = writer.write(target_);
    error_ = errno;
    calls_ = recorder.calls();
    return done;
  }

  // The copy says only whether it succeeded; the others leave errno.
  void expect_error(const Writer& writer, int expected) const {
    if (writer.name == std::string("copy_whole_file")) return;
    EXPECT_EQ(error_, expected) << writer.name;
  }

  // The destination as it was, and no temporary file left behind.
  void expect_untouched(const Writer& writer) const {
    EXPECT_EQ(read_file(target_), "old") << writer.name;
    EXPECT_EQ(list_files(dir_.path()), (std::vector<std::string>{"source", "target"}))
        << writer.name;
  }

  TempDir dir_;
  const std::string target_ = dir_ / "target";
  std::vector<FileCall> calls_;
  int error_ = 0;
};

TEST_F(DurableWriterTest, TheContentIsFlushedBeforeTheRenameAndTheDirectoryAfterIt) {
  for (const Writer& writer : writers(dir_ / "source")) {
    write_file(target_, "old");
    ASSERT_TRUE(run(writer, [](FileCallRecorder&) {})) << writer.name;
    EXPECT_EQ(missing_durable_steps(calls_, target_), "") << writer.name;
    EXPECT_NE(read_file(target_), "old") << writer.name;
  }
}

TEST_F(DurableWriterTest, AFailingFlushOfTheContentIsReportedAndNothingIsPublished) {
  for (const Writer& writer : writers(dir_ / "source")) {
    write_file(target_, "old");
    EXPECT_FALSE(run(writer, [](FileCallRecorder& r) { r.fail(FileOp::kFsync, 1, EIO); }))
        << writer.name;
    expect_error(writer, EIO);
    expect_untouched(writer);
  }
}

TEST_F(DurableWriterTest, AFailingWriteOrRenameIsReportedAndNothingIsPublished) {
  for (const Writer& writer : writers(dir_ / "source")) {
    write_file(target_, "old");
    EXPECT_FALSE(run(writer, [](FileCallRecorder& r) { r.fail(FileOp::kWrite, 1, ENOSPC); }))
        << writer.name;
    expect_error(writer, ENOSPC);
    expect_untouched(writer);

    EXPECT_FALSE(run(writer, [](FileCallRecorder& r) { r.fail(FileOp::kRename, 1, EIO); }))
        << writer.name;
    expect_error(writer, EIO);
    expect_untouched(writer);
  }
}

// The rename is done, but until the directory is on disk a power cut can
// take it back: the writer must not say the new content is safe.
TEST_F(DurableWriterTest, AFailingFlushOfTheDirectoryIsReported) {
  for (const Writer& writer : writers(dir_ / "source")) {
    write_file(target_, "old");
    EXPECT_FALSE(run(writer, [this](FileCallRecorder& r) {
      r.fail(FileOp::kFsync, 1, EIO, testing_support::normal_path(dir_.path()) + " ");
    })) << writer.name;
    expect_error(writer, EIO);
  }
}

// Where no file may be created beside it, the destination is rewritten in
// place: no rename then, but the content is still flushed before success
// is reported, and a failed flush is still a failure.
TEST_F(DurableWriterTest, TheInPlaceRewriteIsFlushedAndItsFailureReported) {
  const auto refuse_temporary = [](FileCallRecorder& r) {
    r.fail(FileOp::kOpen, 1, EACCES, ".kelmo-pending");
  };
  for (const Writer& writer : writers(dir_ / "source")) {
    write_file(target_, "old");
    ASSERT_TRUE(run(writer, refuse_temporary)) << writer.name;
    EXPECT_NE(read_file(target_), "old") << writer.name;
    const int write = testing_support::find_call(calls_, FileOp::kWrite, target_);
    ASSERT_GE(write, 0) << writer.name << "\n" << testing_support::describe(calls_);
    EXPECT_GE(testing_support::find_call(calls_, FileOp::kFsync, target_, write), 0)
        << writer.name << "\n"
        << testing_support::describe(calls_);
    EXPECT_EQ(testing_support::find_rename_to(calls_, target_), -1) << writer.name;

    write_file(target_, "old");
    EXPECT_FALSE(run(writer, [&](FileCallRecorder& r) {
      refuse_temporary(r);
      r.fail(FileOp::kFsync, 1, EIO, target_);
    })) << writer.name;
    expect_error(writer, EIO);
  }
}

}  // namespace
}  // namespace kelmo
