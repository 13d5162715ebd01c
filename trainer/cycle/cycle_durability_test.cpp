// The candidate files and the done list that names them reach the disk
// in that order, each before the name that publishes it; a done list that
// cannot be written stops the run instead of being passed over.
#include <cerrno>

#include <gtest/gtest.h>

#include "cycle/testing/cycle_driver_test_fixture.h"
#include "files/testing/file_call_recorder.h"

namespace kelmo {
namespace cycle_driver_testing {
namespace {

using testing_support::FileCall;
using testing_support::FileCallRecorder;
using testing_support::FileOp;
using testing_support::find_rename_to;
using testing_support::missing_durable_steps;

TEST_F(CycleDriverTest, TheDoneListIsFlushedAfterBothFilesOfItsCandidate) {
  settings_["PAST_N_DAYS_FOR_TRAINING"] = "7";
  settings_["NEG_PER_POS_TARGETS"] = "1";
  std::vector<FileCall> calls;
  {
    FileCallRecorder recorder(dir_.path());
    ASSERT_EQ(run(), 1);
    calls = recorder.calls();
  }
  const std::string model = root_ + "cands/7_1.caffemodel";
  const std::string scored = root_ + "cands/7_40_50_0.93125";
  const std::string done_list = root_ + "ok_models.txt";
  for (const std::string& path : {model, scored, done_list}) {
    EXPECT_EQ(missing_durable_steps(calls, path), "") << path;
  }
  EXPECT_LT(find_rename_to(calls, model), find_rename_to(calls, done_list));
  EXPECT_LT(find_rename_to(calls, scored), find_rename_to(calls, done_list));
}

TEST_F(CycleDriverTest, ADoneListThatCannotBeWrittenStopsTheRun) {
  settings_["PAST_N_DAYS_FOR_TRAINING"] = "7";
  settings_["NEG_PER_POS_TARGETS"] = "1";
  write_settings();
  FileCallRecorder recorder(dir_.path());
  recorder.fail(FileOp::kRename, 1, EIO, "ok_models.txt");
  testing::internal::CaptureStdout();
  try {
    static_cast<void>(run_training_cycle(environment(), stages()));
    ADD_FAILURE() << "the run went on without its done list";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot add '" + root_ + "cands/7_1.caffemodel' to '" +
                                             root_ + "ok_models.txt': Input/output error");
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(file_exists(root_ + "ok_models.txt"));
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "finish"), 0);
}

// The first record of a device, and the record that opens a cycle with
// its window edges: either one lost would let a resume take other edges.
TEST_F(CycleDriverTest, AStatusRecordThatCannotBeWrittenStopsTheRunBeforeTraining) {
  for (unsigned nth : {1u, 2u}) {
    boost::filesystem::remove(root_ + "status");
    calls_.clear();
    write_settings();
    FileCallRecorder recorder(dir_.path());
    recorder.fail(FileOp::kRename, nth, ENOSPC, root_ + "status");
    testing::internal::CaptureStdout();
    try {
      static_cast<void>(run_training_cycle(environment(), stages()));
      ADD_FAILURE() << "the run went on without status record " << nth;
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()),
                "cannot write status record '" + root_ + "status': No space left on device");
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(candidate_calls().empty()) << nth;
  }
}

}  // namespace
}  // namespace cycle_driver_testing
}  // namespace kelmo
