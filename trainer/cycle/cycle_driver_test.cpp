/*
 * Tests for run_training_cycle on a device root laid out by the CycleDriverTest fixture. The
 * fixture logs each stage call in calls_ and the printed text in output_. Each test changes one
 * input (a file, a setting, or the extraction or build results) and then runs the driver. It
 * checks the exit status, the order of stage calls, the files left in the candidate directory, the
 * done list and the status record handed to the finishing stage.
 */
#include "cycle/cycle_driver.h"

#include <gtest/gtest.h>

#include "cycle/testing/cycle_driver_test_fixture.h"

namespace kelmo {
namespace cycle_driver_testing {
namespace {

// Removing the settings file shows that the success marker is checked before any setting is
// needed; no status record is written either.
TEST_F(CycleDriverTest, SuccessMarkerStopsBeforeAnythingIsRead) {
  write_file(root_ + "TRAIN_SUCCESS", "");
  boost::filesystem::remove(root_ + "settings");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(run_training_cycle(environment(), stages()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "no wake event since last training cycle, abort training.\n");
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(file_exists(root_ + "status"));
}

TEST_F(CycleDriverTest, MissingSettingStopsTheRun) {
  settings_.erase("DB_NAME");
  try {
    run();
    FAIL() << "the run went on without DB_NAME";
  } catch (const MissingSettingError& error) {
    EXPECT_EQ(error.key(), "DB_NAME");
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(calls_.empty());
}

// Without the event database every run returns -1, and the sensor hub file only appears once
// init_wb.txt exists to be copied.
TEST_F(CycleDriverTest, WithoutEventDatabaseInitialWeightsGoToSensorHub) {
  boost::filesystem::remove(root_ + "events.db");
  EXPECT_EQ(run(), -1);
  EXPECT_FALSE(file_exists(root_ + "hub_wb.txt"));

  write_file(root_ + "init_wb.txt", "version=0\n");
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(read_file(root_ + "hub_wb.txt"), "version=0\n");
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(file_exists(root_ + "status"));
}

// A stop flag ends the run before any stage. With no record at all, a default record is written
// even though 3 extracted events then end the run.
TEST_F(CycleDriverTest, FirstRunWritesZeroRecordAndStopFlagEndsRun) {
  StatusRecord stopped;
  stopped.stop_training_flag = 1;
  ASSERT_TRUE(write_status(root_ + "status", stopped));
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(calls_.empty());

  boost::filesystem::remove(root_ + "status");
  extraction_results_ = {3};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_status(root_ + "status"), StatusRecord());
}

// Probing from chunk 8 wraps past 9 to 0 and on to chunk 3; once that archive is gone nothing is
// found and no stage runs.
TEST_F(CycleDriverTest, ChunkProbeWrapsRoundToAnArchive) {
  chunk_start_ = 8;
  extraction_results_ = {-1};
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"describe", range(chunk_dir_, kNow - 7 * kDay, kNow)}));
  EXPECT_EQ(output_, "no file\n");

  boost::filesystem::remove(root_ + "data/chunk3.tar.gz");
  calls_.clear();
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(output_, "no training data\n");
  EXPECT_TRUE(calls_.empty());
}

// Unpacking happens only when chunk3/ is missing; if unpacking leaves no directory, the run stops
// right after it and still returns 0.
TEST_F(CycleDriverTest, UnpacksOnlyMissingChunkDirectory) {
  extraction_results_ = {0, 0};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(calls_.front(), "describe");  // chunk3/ exists: no unpacking

  boost::filesystem::remove_all(chunk_dir_);
  calls_.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(calls_.front(), "unpack 3");

  boost::filesystem::remove_all(chunk_dir_);
  unpack_creates_dir_ = false;
  calls_.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(calls_, std::vector<std::string>{"unpack 3"});
}

// 9 recent events are too few, so the run ends before the record opens a cycle, leaving progress
// at 0.
TEST_F(CycleDriverTest, TooFewRecentEventsEndRunBeforeCycleStarts) {
  extraction_results_ = {9};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output_, "valid seqs: 9\n");
  EXPECT_EQ(read_status(root_ + "status").progress, 0);
}

// Two windows (7 and 30 days) times two targets (1 and 3) give four builds; the indexes into
// calls_ below follow the exact stage order.
TEST_F(CycleDriverTest, TrainsOneCandidatePerWindowAndTarget) {
  StatusRecord status;
  status.end_time_for_training = 5;
  ASSERT_TRUE(write_status(root_ + "status", status));
  EXPECT_EQ(run(), 1);

  const std::string neg = root_ + "neg_file_chunk3";
  EXPECT_EQ(candidate_calls(), (std::vector<std::string>{
                                   "build " + chunk_dir_ + " 1 " + neg,
                                   "build " + chunk_dir_ + " 3 " + neg,
                                   "build " + chunk_dir_ + " 1 " + neg,
                                   "build " + chunk_dir_ + " 3 " + neg,
                               }));
  EXPECT_EQ(calls_[2], range(chunk_dir_, kNow - 7 * kDay, kNow));
  EXPECT_EQ(calls_[9], range(chunk_dir_, kNow - 30 * kDay, kNow));
  EXPECT_EQ(calls_[4], "train");
  EXPECT_EQ(calls_[5], "evaluate " + root_ + "cands/7_1.caffemodel " + chunk_dir_);
  EXPECT_EQ(calls_.back(), "finish");
  EXPECT_EQ(output_, "candidate dir: " + root_ + "cands/\n");

  // Each candidate leaves its model and a scored copy of the same bytes.
  EXPECT_EQ(list_files(root_ + "cands"),
            (std::vector<std::string>{"30_1.caffemodel", "30_3.caffemodel", "30_40_50_0.93125",
                                      "7_1.caffemodel", "7_3.caffemodel", "7_40_50_0.93125"}));
  // Both candidates of a window score the same, so 7_3, trained later, overwrites the shared
  // scored name with its bytes.
  EXPECT_EQ(read_file(root_ + "cands/7_40_50_0.93125"), read_file(root_ + "cands/7_3.caffemodel"));
  EXPECT_FALSE(file_exists(snapshot_ + ".caffemodel"));
  EXPECT_FALSE(file_exists(snapshot_ + ".solverstate"));
  EXPECT_EQ(read_file(root_ + "ok_models.txt"),
            root_ + "cands/7_1.caffemodel\n" + root_ + "cands/7_3.caffemodel\n" + root_ +
                "cands/30_1.caffemodel\n" + root_ + "cands/30_3.caffemodel\n");

  // The cycle is opened before the candidates and handed on as it stands.
  StatusRecord opened = status;
  // Opening the cycle moves the old training end (5) to the validation start and sets both ends to
  // kNow.
  opened.begin_time_for_val = 5;
  opened.end_time_for_training = kNow;
  opened.end_time_for_val = kNow;
  opened.progress = 1;
  EXPECT_EQ(read_status(root_ + "status"), opened);
  EXPECT_EQ(finished_.status, opened);
  EXPECT_EQ(finished_.now_ms, kNow);
  EXPECT_EQ(finished_.force_days, 7);
  EXPECT_EQ(finished_.improve_threshold, 5);
  EXPECT_FALSE(finished_.long_window);
  EXPECT_EQ(finished_.chunk_dir, chunk_dir_);
  EXPECT_EQ(finished_.candidate_dir, root_ + "cands/");
  EXPECT_EQ(finished_.db_path, root_ + "events.db");
  EXPECT_EQ(finished_.daily_val_dir, root_ + "daily_val_data/");
  EXPECT_EQ(finished_.current_best_path, root_ + "current_best.caffemodel");
  EXPECT_EQ(finished_.last_best_path, root_ + "last_best.caffemodel");
  EXPECT_EQ(finished_.success_marker, root_ + "TRAIN_SUCCESS");
}

// An accuracy of 1.0 yields the name suffix 1, not 1.0 or 1.000000; one window and one target keep
// it to one candidate.
TEST_F(CycleDriverTest, ScoredNameUsesShortestFloatText) {
  neg_acc_ = 1.0f;
  settings_["PAST_N_DAYS_FOR_TRAINING"] = "7";
  settings_["NEG_PER_POS_TARGETS"] = "1";
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(file_exists(root_ + "cands/7_40_50_1"));
}

}  // namespace
}  // namespace cycle_driver_testing
}  // namespace kelmo
