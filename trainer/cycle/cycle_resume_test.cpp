// The driver over runs: resumed and interrupted cycles, the long window.
#include "cycle/cycle_driver.h"

#include <gtest/gtest.h>

#include "cycle/testing/cycle_driver_test_fixture.h"
#include "model/dataset_builder.h"

namespace kelmo {
namespace cycle_driver_testing {
namespace {

TEST_F(CycleDriverTest, ResumedCycleKeepsWindowEdgesAndFinishedCandidates) {
  StatusRecord status;
  status.progress = 1;
  status.end_time_for_training = kNow - 2 * kDay;
  status.end_time_for_val = kNow - 2 * kDay;
  ASSERT_TRUE(write_status(root_ + "status", status));
  boost::filesystem::create_directories(root_ + "cands");
  write_file(root_ + "cands/7_1.caffemodel", "m");
  write_file(root_ + "cands/7_30_40_1", "m");
  write_file(root_ + "ok_models.txt",
             root_ + "cands/7_1.caffemodel\n" + root_ + "cands/30_3.caffemodel\n");
  EXPECT_EQ(run(), 1);
  const std::string neg = root_ + "neg_file_chunk3";
  EXPECT_EQ(candidate_calls(), (std::vector<std::string>{"build " + chunk_dir_ + " 3 " + neg,
                                                         "build " + chunk_dir_ + " 1 " + neg}));
  EXPECT_EQ(calls_[2], range(chunk_dir_, kNow - 9 * kDay, kNow - 2 * kDay));
  EXPECT_EQ(read_status(root_ + "status"), status);

  settings_["FORCE_RETRAIN_FLAG"] = "1";
  calls_.clear();
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(candidate_calls().size(), 4u);
}

// A candidate cut short between its model and its listing leaves a model
// that the done list does not name. The directory and the done list are wiped, and the
// candidates listed before are trained again in this run: skipping them
// would leave them out of the ranking, their scored copies being gone.
TEST_F(CycleDriverTest, InterruptedCandidateRetrainsEveryCandidate) {
  StatusRecord status;
  status.progress = 1;
  ASSERT_TRUE(write_status(root_ + "status", status));
  boost::filesystem::create_directories(root_ + "cands");
  write_file(root_ + "cands/7_1.caffemodel", "m");
  write_file(root_ + "cands/7_30_50_0.9", "m");
  write_file(root_ + "cands/7_3.caffemodel", "partial");
  write_file(root_ + "ok_models.txt", root_ + "cands/7_1.caffemodel\n");
  EXPECT_EQ(run(), 1);
  const std::string neg = root_ + "neg_file_chunk3";
  EXPECT_EQ(candidate_calls(), (std::vector<std::string>{
                                   "build " + chunk_dir_ + " 1 " + neg,
                                   "build " + chunk_dir_ + " 3 " + neg,
                                   "build " + chunk_dir_ + " 1 " + neg,
                                   "build " + chunk_dir_ + " 3 " + neg,
                               }));
  // Every candidate reaches the ranking with a scored copy of this run's
  // training; nothing of the interrupted run is left.
  EXPECT_EQ(list_files(root_ + "cands"),
            (std::vector<std::string>{"30_1.caffemodel", "30_3.caffemodel", "30_40_50_0.93125",
                                      "7_1.caffemodel", "7_3.caffemodel", "7_40_50_0.93125"}));
  EXPECT_EQ(read_file(root_ + "ok_models.txt"),
            root_ + "cands/7_1.caffemodel\n" + root_ + "cands/7_3.caffemodel\n" + root_ +
                "cands/30_1.caffemodel\n" + root_ + "cands/30_3.caffemodel\n");

  // A wiped cycle whose first dataset cannot be built ends there, with
  // neither candidates nor list left behind, and, having trained none,
  // is closed.
  write_file(root_ + "cands/7_5.caffemodel", "partial");
  build_result_ = -1;
  calls_.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(file_exists(root_ + "ok_models.txt"));
  EXPECT_EQ(candidate_calls(), std::vector<std::string>{"build " + chunk_dir_ + " 1 " + neg});
  EXPECT_FALSE(file_exists(root_ + "cands"));
  EXPECT_EQ(calls_.back().rfind("build", 0), 0u);  // no training, no finish
  EXPECT_EQ(read_status(root_ + "status").progress, 0);
}

// Candidates left by a recorded cycle whose end was cut short (after its
// status record, before the candidates were cleared) are not the new
// cycle's: they are neither skipped as done nor ranked.
TEST_F(CycleDriverTest, ANewCycleStartsWithoutTheLastCyclesCandidates) {
  StatusRecord status;
  status.current_cycle = 1;
  ASSERT_TRUE(write_status(root_ + "status", status));
  boost::filesystem::create_directories(root_ + "cands");
  write_file(root_ + "cands/7_1.caffemodel", "old");
  write_file(root_ + "cands/7_45_50_1", "old");
  write_file(root_ + "ok_models.txt", root_ + "cands/7_1.caffemodel\n");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(candidate_calls().size(), 4u);
  EXPECT_FALSE(file_exists(root_ + "cands/7_45_50_1"));
  EXPECT_EQ(read_status(root_ + "status").progress, 1);
}

// Two candidates of one window that score the same share one scored copy;
// both listed, they are finished, though the directory holds three files.
TEST_F(CycleDriverTest, CandidatesSharingAScoredCopyAreNoInterruptedCandidate) {
  StatusRecord status;
  status.progress = 1;
  ASSERT_TRUE(write_status(root_ + "status", status));
  boost::filesystem::create_directories(root_ + "cands");
  write_file(root_ + "cands/7_1.caffemodel", "m");
  write_file(root_ + "cands/7_3.caffemodel", "m");
  write_file(root_ + "cands/7_40_50_1", "m");
  write_file(root_ + "ok_models.txt",
             root_ + "cands/7_1.caffemodel\n" + root_ + "cands/7_3.caffemodel\n");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(candidate_calls().size(), 2u);
  EXPECT_TRUE(file_exists(root_ + "cands/7_40_50_1"));
}

// A copy cut short in the candidate directory leaves the writer's
// temporary file; it does not make finished candidates look interrupted.
TEST_F(CycleDriverTest, APendingCopyIsNoInterruptedCandidate) {
  StatusRecord status;
  status.progress = 1;
  ASSERT_TRUE(write_status(root_ + "status", status));
  boost::filesystem::create_directories(root_ + "cands");
  write_file(root_ + "cands/7_1.caffemodel", "m");
  write_file(root_ + "cands/7_40_50_0.9", "m");
  write_file(root_ + "cands/.kelmo-pending", "part");
  write_file(root_ + "ok_models.txt", root_ + "cands/7_1.caffemodel\n");
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(file_exists(root_ + "cands/7_40_50_0.9"));
  EXPECT_EQ(candidate_calls().size(), 3u);
}

TEST_F(CycleDriverTest, CandidateWithoutSnapshotIsNotListedAsDone) {
  CycleStages failing = stages();
  failing.train_network = [] {};  // leaves no snapshot
  write_settings();
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(static_cast<void>(run_training_cycle(environment(), failing)), std::runtime_error);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "candidate dir: " + root_ + "cands/\nError\n");
  EXPECT_FALSE(file_exists(root_ + "ok_models.txt"));
  EXPECT_TRUE(list_files(root_ + "cands").empty());
}

TEST_F(CycleDriverTest, WindowBelowMinimumIsSkippedButNoRowIsNot) {
  extraction_results_ = {50, 4, -1};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(output_, "candidate dir: " + root_ + "cands/\ntoo few samples, skip\n");
  // Only the 30-day candidates; their scored copies share one name.
  EXPECT_EQ(list_files(root_ + "cands"),
            (std::vector<std::string>{"30_1.caffemodel", "30_3.caffemodel", "30_40_50_0.93125"}));
}

// A dataset without any record ends the run before the cycle's end. The
// resumed cycle keeps its window edges and the chunk its lists, so the
// same dataset comes back: the run that meets it with nothing left to
// train closes the cycle, and it is said why.
TEST_F(CycleDriverTest, ADatasetWithoutRecordsEndsTheRunAndThenItsCycle) {
  build_results_ = {100, -1};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(candidate_calls().size(), 2u);
  EXPECT_NE(calls_.back(), "finish");
  EXPECT_EQ(output_, "candidate dir: " + root_ + "cands/\n" +
                         "cycle not recorded: the dataset of candidate 7_3 holds no record\n");
  const StatusRecord opened = read_status(root_ + "status");
  EXPECT_EQ(opened.progress, 1);
  EXPECT_TRUE(file_exists(root_ + "ok_models.txt"));

  calls_.clear();
  build_results_ = {-1};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(candidate_calls().size(), 1u);
  EXPECT_EQ(output_, "candidate dir: " + root_ + "cands/\n" +
                         "cycle not recorded: the dataset of candidate 7_3 holds no record\n" +
                         "cycle closed; the next run starts a new one\n");
  StatusRecord closed = opened;
  closed.progress = 0;
  EXPECT_EQ(read_status(root_ + "status"), closed);
  EXPECT_FALSE(file_exists(root_ + "ok_models.txt"));
  EXPECT_FALSE(file_exists(root_ + "cands"));
}

TEST_F(CycleDriverTest, LongWindowUsesMaxDaysForFirstElementOnly) {
  settings_["MAX_DAYS"] = "60";
  StatusRecord status;
  status.current_cycle = 3;
  status.db_creation_time = kNow - 61 * kDay;
  ASSERT_TRUE(write_status(root_ + "status", status));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(calls_[1], range(chunk_dir_, kNow - 60 * kDay, kNow));
  EXPECT_EQ(calls_[2], range(chunk_dir_, kNow - 60 * kDay, kNow));
  EXPECT_EQ(candidate_calls().size(), 2u);
  EXPECT_TRUE(file_exists(root_ + "cands/7_1.caffemodel"));
  EXPECT_TRUE(finished_.long_window);
}

TEST_F(CycleDriverTest, LongWindowNeedsOldDatabaseAndEnoughCycles) {
  settings_["MAX_DAYS"] = "60";
  StatusRecord status;
  status.current_cycle = 3;
  status.db_creation_time = kNow - 59 * kDay;  // too young
  ASSERT_TRUE(write_status(root_ + "status", status));
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(finished_.long_window);

  status.db_creation_time = 0;  // no cycle completed yet
  ASSERT_TRUE(write_status(root_ + "status", status));
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(finished_.long_window);

  status.db_creation_time = kNow - 100 * kDay;
  status.current_cycle = 2;  // not beyond the early cycles
  ASSERT_TRUE(write_status(root_ + "status", status));
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(finished_.long_window);
}

}  // namespace
}  // namespace cycle_driver_testing
}  // namespace kelmo
