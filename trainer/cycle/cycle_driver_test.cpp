#include "cycle/cycle_driver.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include <boost/filesystem.hpp>

#include "base/status_record.h"
#include "base/test_support.h"

namespace kelmo {
namespace {

using testing_support::file_exists;
using testing_support::list_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr uint64_t kNow = 1700000000000;
constexpr uint64_t kDay = 86400000;

std::string range(const std::string& dir, uint64_t from, uint64_t to) {
  return "extract " + dir + " " + std::to_string(from) + " " + std::to_string(to);
}

class CycleDriverTest : public ::testing::Test {
 protected:
  CycleDriverTest() : root_(dir_.path()), chunk_dir_(root_ + "data/chunk3/") {
    settings_ = {
        {"ROOT_DIR", root_},
        {"DB_NAME", "events.db"},
        {"STATUS_FILE_PATH", root_ + "status"},
        {"MODEL_CANDIDATES_DIR", "cands/"},
        {"DAYS_FOR_FORCE_TO_TRAIN_FROM_LAST_CYCLE", "7"},
        {"MAX_DAYS", "-1"},
        {"MIN_CYCLES_BEFORE_REPLACING_MECHANISM", "2"},
        {"MIN_SAMPLES_FOR_TRAINING", "10"},
        {"PAST_N_DAYS_FOR_TRAINING", "7_30"},
        {"NEG_PER_POS_TARGETS", "1_3"},
        {"FORCE_RETRAIN_FLAG", "0"},
        {"MAX_ITER", "20000"},
        {"CKPT_DIR", "ckpt/"},
        {"CKPT_PREFIX", "fc"},
        {"IMPROVE_THRESHOLD", "5"},
    };
    boost::filesystem::create_directories(root_ + "data");
    boost::filesystem::create_directories(root_ + "ckpt");
    write_file(root_ + "events.db", "");
    write_file(root_ + "data/chunk3.tar.gz", "");
    boost::filesystem::create_directories(chunk_dir_);
  }

  CycleEnvironment environment() {
    CycleEnvironment environment;
    environment.settings_file = root_ + "settings";
    environment.success_marker = root_ + "TRAIN_SUCCESS";
    environment.sensor_hub_weights = root_ + "hub_wb.txt";
    environment.now_ms = [] { return kNow; };
    environment.random_chunk_start = [this] { return chunk_start_; };
    environment.unpack_chunk = [this](int index) {
      calls_.push_back("unpack " + std::to_string(index));
      if (unpack_creates_dir_) {
        boost::filesystem::create_directories(root_ + "data/chunk" + std::to_string(index));
      }
    };
    return environment;
  }

  CycleStages stages() {
    CycleStages stages;
    stages.write_net_descriptions = [this] { calls_.push_back("describe"); };
    stages.extract_event_windows = [this](const std::string& dir, uint64_t from, uint64_t to) {
      calls_.push_back(range(dir, from, to));
      if (extraction_results_.empty()) return 50;
      const int32_t result = extraction_results_.front();
      extraction_results_.pop_front();
      return result;
    };
    stages.build_lmdb_dataset = [this](const std::string& dir, int32_t target,
                                       const std::string& negatives) {
      calls_.push_back("build " + dir + " " + std::to_string(target) + " " + negatives);
      return build_result_;
    };
    stages.train_network = [this] {
      calls_.push_back("train");
      write_file(snapshot_ + ".caffemodel", "weights " + std::to_string(calls_.size()));
      write_file(snapshot_ + ".solverstate", "state");
    };
    stages.evaluate_model = [this](const std::string& weights, const std::string& dir) {
      calls_.push_back("evaluate " + weights + " " + dir);
      EvaluationResult result;
      result.pos_amount = 50;
      result.pos_pred_correct = 40;
      result.neg_acc = neg_acc_;
      return result;
    };
    stages.export_weights = [this](const std::string& path) { calls_.push_back("export " + path); };
    stages.finish_cycle = [this](CycleContext& cycle, const CycleStages&) {
      calls_.push_back("finish");
      finished_ = cycle;
      return 1;
    };
    return stages;
  }

  void write_settings() {
    std::string text;
    for (const auto& [key, value] : settings_) text += key + " " + value + "\n";
    write_file(root_ + "settings", text);
  }

  int run() {
    write_settings();
    ::testing::internal::CaptureStdout();
    const int status = run_training_cycle(environment(), stages());
    output_ = ::testing::internal::GetCapturedStdout();
    return status;
  }

  std::vector<std::string> candidate_calls() const {
    std::vector<std::string> builds;
    for (const std::string& call : calls_) {
      if (call.rfind("build", 0) == 0) builds.push_back(call);
    }
    return builds;
  }

  TempDir dir_;
  const std::string root_;
  const std::string chunk_dir_;
  const std::string snapshot_ = root_ + "ckpt/fc_iter_00020000_loss_inf_";
  std::map<std::string, std::string> settings_;
  std::vector<std::string> calls_;
  std::deque<int32_t> extraction_results_;
  int32_t build_result_ = 100;
  float neg_acc_ = 0.93125f;
  int chunk_start_ = 3;
  bool unpack_creates_dir_ = true;
  CycleContext finished_;
  std::string output_;
};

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

TEST_F(CycleDriverTest, FirstRunWritesZeroRecordAndStopFlagEndsRun) {
  StatusRecord stopped;
  stopped.stop_training_flag = 1;
  write_status(root_ + "status", stopped);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(calls_.empty());

  boost::filesystem::remove(root_ + "status");
  extraction_results_ = {3};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_status(root_ + "status"), StatusRecord());
}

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

TEST_F(CycleDriverTest, TooFewRecentEventsEndRunBeforeCycleStarts) {
  extraction_results_ = {9};
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output_, "valid seqs: 9\n");
  EXPECT_EQ(read_status(root_ + "status").progress, 0);
}

TEST_F(CycleDriverTest, TrainsOneCandidatePerWindowAndTarget) {
  StatusRecord status;
  status.end_time_for_training = 5;
  write_status(root_ + "status", status);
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
  EXPECT_EQ(read_file(root_ + "cands/7_40_50_0.93125"), read_file(root_ + "cands/7_3.caffemodel"));
  EXPECT_FALSE(file_exists(snapshot_ + ".caffemodel"));
  EXPECT_FALSE(file_exists(snapshot_ + ".solverstate"));
  EXPECT_EQ(read_file(root_ + "ok_models.txt"),
            root_ + "cands/7_1.caffemodel\n" + root_ + "cands/7_3.caffemodel\n" + root_ +
                "cands/30_1.caffemodel\n" + root_ + "cands/30_3.caffemodel\n");

  // The cycle is opened before the candidates and handed on as it stands.
  StatusRecord opened = status;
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

TEST_F(CycleDriverTest, ScoredNameUsesShortestFloatText) {
  neg_acc_ = 1.0f;
  settings_["PAST_N_DAYS_FOR_TRAINING"] = "7";
  settings_["NEG_PER_POS_TARGETS"] = "1";
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(file_exists(root_ + "cands/7_40_50_1"));
}

TEST_F(CycleDriverTest, ResumedCycleKeepsWindowEdgesAndFinishedCandidates) {
  StatusRecord status;
  status.progress = 1;
  status.end_time_for_training = kNow - 2 * kDay;
  status.end_time_for_val = kNow - 2 * kDay;
  write_status(root_ + "status", status);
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

// A candidate cut short between its model and its scored copy leaves an
// odd number of files. The directory and the done list are wiped, and the
// candidates listed before are trained again in this run: skipping them
// would leave them out of the ranking, their scored copies being gone.
TEST_F(CycleDriverTest, InterruptedCandidateRetrainsEveryCandidate) {
  StatusRecord status;
  status.progress = 1;
  write_status(root_ + "status", status);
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
  // neither candidates nor list left behind.
  write_file(root_ + "cands/7_3.caffemodel.extra", "partial");
  build_result_ = -1;
  calls_.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(file_exists(root_ + "ok_models.txt"));
  EXPECT_EQ(candidate_calls(), std::vector<std::string>{"build " + chunk_dir_ + " 1 " + neg});
  EXPECT_EQ(list_files(root_ + "cands"), std::vector<std::string>{});
  EXPECT_EQ(calls_.back().rfind("build", 0), 0u);  // no training, no finish
}

// Candidates left by a recorded cycle whose end was cut short (after its
// status record, before the candidates were cleared) are not the new
// cycle's: they are neither skipped as done nor ranked.
TEST_F(CycleDriverTest, ANewCycleStartsWithoutTheLastCyclesCandidates) {
  StatusRecord status;
  status.current_cycle = 1;
  write_status(root_ + "status", status);
  boost::filesystem::create_directories(root_ + "cands");
  write_file(root_ + "cands/7_1.caffemodel", "old");
  write_file(root_ + "cands/7_45_50_1", "old");
  write_file(root_ + "ok_models.txt", root_ + "cands/7_1.caffemodel\n");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(candidate_calls().size(), 4u);
  EXPECT_FALSE(file_exists(root_ + "cands/7_45_50_1"));
  EXPECT_EQ(read_status(root_ + "status").progress, 1);
}

// A copy cut short in the candidate directory leaves the writer's
// temporary file; it does not make finished candidates look interrupted.
TEST_F(CycleDriverTest, APendingCopyIsNoInterruptedCandidate) {
  StatusRecord status;
  status.progress = 1;
  write_status(root_ + "status", status);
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
  EXPECT_THROW(run_training_cycle(environment(), failing), std::runtime_error);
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

TEST_F(CycleDriverTest, LongWindowUsesMaxDaysForFirstElementOnly) {
  settings_["MAX_DAYS"] = "60";
  StatusRecord status;
  status.current_cycle = 3;
  status.db_creation_time = kNow - 61 * kDay;
  write_status(root_ + "status", status);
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
  write_status(root_ + "status", status);
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(finished_.long_window);

  status.db_creation_time = 0;  // no cycle completed yet
  write_status(root_ + "status", status);
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(finished_.long_window);

  status.db_creation_time = kNow - 100 * kDay;
  status.current_cycle = 2;  // not beyond the early cycles
  write_status(root_ + "status", status);
  EXPECT_EQ(run(), 1);
  EXPECT_FALSE(finished_.long_window);
}

}  // namespace
}  // namespace kelmo
