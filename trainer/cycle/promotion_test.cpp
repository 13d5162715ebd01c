#include "cycle/promotion.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include <boost/filesystem.hpp>

#include "base/status_record.h"
#include "cycle/testing/statistics_test_support.h"
#include "files/testing/file_call_recorder.h"
#include "files/testing/test_support.h"

namespace kelmo {
namespace {

namespace fs = boost::filesystem;

using testing_support::corrupt_table_page;
using testing_support::execute;
using testing_support::file_exists;
using testing_support::kStatisticTable;
using testing_support::list_files;
using testing_support::read_file;
using testing_support::statistics_rows;
using testing_support::TempDir;
using testing_support::write_file;

constexpr uint64_t kNow = 1700000000000;
constexpr uint64_t kDay = 86400000;

EvaluationResult scores(int32_t correct, int32_t amount) {
  EvaluationResult result;
  result.pos_pred_correct = correct;
  result.pos_amount = amount;
  result.aod_amount = 4;
  result.aod_pred_correct = 3;
  result.neg_acc = 0.99f;
  return result;
}

// The end of a cycle with stage doubles: evaluations are looked up by
// weights file content, extractions return a set count.
class FinishCycleTest : public testing::Test {
 protected:
  FinishCycleTest() {
    const std::string root = root_.path();
    cycle_.settings.insert("MIN_CYCLES_BEFORE_REPLACING_MECHANISM", "2");
    cycle_.settings.insert("NEGATIVE_ACC_LOWER_BOUND", "90");
    cycle_.settings.insert("ACTIVATE_STOP_TRAINING_FLAG", "1");
    cycle_.settings.insert("DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES_LIMIT", "1");
    cycle_.now_ms = kNow;
    cycle_.force_days = 7;
    cycle_.improve_threshold = 5;
    cycle_.root_dir = root;
    cycle_.success_marker = root + "TRAIN_SUCCESS";
    cycle_.status_path = root + "status";
    cycle_.db_path = root + "events.db";
    cycle_.ok_models_path = root + "ok_models.txt";
    cycle_.current_best_path = root + "current_best.caffemodel";
    cycle_.last_best_path = root + "last_best.caffemodel";
    cycle_.daily_val_dir = root + "daily_val_data/";
    cycle_.chunk_dir = root + "data/chunk0/";
    cycle_.candidate_dir = root + "cands/";
    cycle_.status.progress = 1;
    cycle_.status.end_time_for_val = kNow;
    cycle_.status.end_time_for_training = kNow;
    execute(cycle_.db_path, kStatisticTable);
    fs::create_directories(cycle_.candidate_dir);
    write_file(cycle_.candidate_dir + "7_1.caffemodel", "candidate");
    write_file(cycle_.candidate_dir + "7_40_50_0.95", "candidate");
    write_file(cycle_.ok_models_path, cycle_.candidate_dir + "7_1.caffemodel\n");
    results_["candidate"] = scores(45, 50);
    results_["installed"] = scores(40, 50);
  }

  CycleStages stages() {
    CycleStages stages;
    stages.extract_event_windows = [this](const std::string& dir, uint64_t from, uint64_t to) {
      calls_.push_back("extract " + dir + " " + std::to_string((to - from) / kDay));
      return extracted_;
    };
    stages.evaluate_model = [this](const std::string& weights, const std::string& dir) {
      const std::string content = file_exists(weights) ? read_file(weights) : "missing";
      calls_.push_back("evaluate " + content + " " + dir);
      const auto found = results_.find(content);
      return found == results_.end() ? EvaluationResult() : found->second;
    };
    stages.export_weights = [this](const std::string& weights) {
      calls_.push_back("export " + read_file(weights));
    };
    return stages;
  }

  int finish() { return finish_training_cycle(cycle_, stages()); }

  void expect_recorded(int32_t id) {
    const StatusRecord status = read_status(cycle_.status_path);
    EXPECT_EQ(status.progress, 0);
    EXPECT_EQ(status.current_cycle, id + 1);
    EXPECT_EQ(status.begin_time_for_val, status.end_time_for_val);
    EXPECT_TRUE(file_exists(cycle_.success_marker));
    EXPECT_FALSE(file_exists(cycle_.candidate_dir));
    EXPECT_FALSE(file_exists(cycle_.ok_models_path));
  }

  TempDir root_;
  CycleContext cycle_;
  std::map<std::string, EvaluationResult> results_;
  std::vector<std::string> calls_;
  int32_t extracted_ = 50;
};

TEST_F(FinishCycleTest, FirstCycleInstallsTheBestCandidateWithoutAnInstalledScore) {
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(calls_, (std::vector<std::string>{"evaluate candidate " + cycle_.chunk_dir,
                                              "export candidate"}));
  EXPECT_EQ(read_file(cycle_.current_best_path), "candidate");
  EXPECT_FALSE(file_exists(cycle_.last_best_path));
  expect_recorded(0);
  EXPECT_EQ(read_status(cycle_.status_path).db_creation_time, kNow);
  EXPECT_EQ(statistics_rows(cycle_.db_path),
            std::vector<std::string>{"0," + std::to_string(kNow) + ",7,50,45,0,0,4,3"});
}

// A cycle resumed on a later day than it began is recorded as of its
// start: the row's timestamp and the validation edges are the start's,
// the week the models are compared on is the one before it, and only the
// database's age is taken from the day of the record.
TEST_F(FinishCycleTest, AResumedCycleIsRecordedWithTheValuesOfItsStart) {
  const uint64_t start = kNow - 2 * kDay;
  cycle_.status.end_time_for_val = start;
  cycle_.status.end_time_for_training = start;
  cycle_.status.begin_time_for_val = start - 3 * kDay;
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(statistics_rows(cycle_.db_path),
            std::vector<std::string>{"0," + std::to_string(start) + ",7,50,45,0,0,4,3"});
  StatusRecord status = read_status(cycle_.status_path);
  EXPECT_EQ(status.begin_time_for_val, start);
  EXPECT_EQ(status.end_time_for_val, start);
  EXPECT_EQ(status.end_time_for_training, start);
  EXPECT_EQ(status.db_creation_time, kNow);

  // A later cycle resumed eight days after its start: a full promotion.
  const uint64_t later_start = kNow - 8 * kDay;
  status.end_time_for_val = later_start;
  status.end_time_for_training = later_start;
  status.progress = 1;
  status.current_cycle = 3;
  cycle_.status = status;
  fs::create_directories(cycle_.candidate_dir);
  write_file(cycle_.candidate_dir + "30_45_50_0.95", "candidate");
  write_file(cycle_.current_best_path, "installed");
  CycleStages stages = this->stages();
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  stages.extract_event_windows = [&](const std::string&, uint64_t from, uint64_t to) {
    ranges.emplace_back(from, to);
    return 50;
  };
  EXPECT_EQ(finish_training_cycle(cycle_, stages), 1);
  EXPECT_EQ(ranges,
            (std::vector<std::pair<uint64_t, uint64_t>>{{later_start - 7 * kDay, later_start}}));
  EXPECT_EQ(statistics_rows(cycle_.db_path),
            (std::vector<std::string>{"0," + std::to_string(start) + ",7,50,45,0,0,4,3",
                                      "3," + std::to_string(later_start) + ",30,50,45,50,40,4,3"}));
  status = read_status(cycle_.status_path);
  EXPECT_EQ(status.begin_time_for_val, later_start);
  EXPECT_EQ(status.end_time_for_val, later_start);
  EXPECT_EQ(status.current_cycle, 4);
  EXPECT_EQ(status.db_creation_time, kNow);
}

TEST_F(FinishCycleTest, LaterEarlyCycleRotatesEvenAMissingInstalledModel) {
  cycle_.status.current_cycle = 2;
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(read_file(cycle_.current_best_path), "candidate");
  EXPECT_FALSE(file_exists(cycle_.last_best_path));
  EXPECT_EQ(statistics_rows(cycle_.db_path),
            std::vector<std::string>{"2," + std::to_string(kNow) + ",7,50,45,0,0,4,3"});
  expect_recorded(2);
  EXPECT_EQ(read_status(cycle_.status_path).db_creation_time, 0u);
}

TEST_F(FinishCycleTest, FullPromotionWithoutInstalledModelScoresTheCandidateInItsPlace) {
  cycle_.status.current_cycle = 3;
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(calls_,
            (std::vector<std::string>{
                "extract " + cycle_.chunk_dir + " 7", "evaluate candidate " + cycle_.chunk_dir,
                "evaluate candidate " + cycle_.chunk_dir, "export candidate"}));
  EXPECT_EQ(read_file(cycle_.current_best_path), "candidate");
  EXPECT_FALSE(file_exists(cycle_.last_best_path));
  // No improvement over itself: counted, but not beyond the limit of 1.
  EXPECT_EQ(read_status(cycle_.status_path).did_not_improve_significantly_times, 1);
  EXPECT_EQ(read_status(cycle_.status_path).stop_training_flag, 0);
  expect_recorded(3);
}

TEST_F(FinishCycleTest, FullPromotionRotatesOnlyOnImprovementAndCountsSmallOnes) {
  cycle_.status.current_cycle = 3;
  cycle_.status.end_time_for_val = kNow - 7 * kDay;
  cycle_.status.did_not_improve_significantly_times = 1;
  write_file(cycle_.current_best_path, "installed");
  write_file(cycle_.last_best_path, "older");
  // 45/50 against 44/50: an improvement of 0.02, below the 5 % threshold.
  results_["installed"] = scores(44, 50);
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(read_file(cycle_.current_best_path), "candidate");
  EXPECT_EQ(read_file(cycle_.last_best_path), "installed");
  const StatusRecord status = read_status(cycle_.status_path);
  EXPECT_EQ(status.did_not_improve_significantly_times, 2);
  EXPECT_EQ(status.stop_training_flag, 1);
  EXPECT_EQ(calls_.front(), "extract " + cycle_.chunk_dir + " 7");
}

TEST_F(FinishCycleTest, NoImprovementKeepsTheInstalledModelButRecordsTheCycle) {
  cycle_.status.current_cycle = 3;
  cycle_.status.end_time_for_val = kNow - 8 * kDay;
  write_file(cycle_.current_best_path, "installed");
  results_["installed"] = scores(45, 50);
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(read_file(cycle_.current_best_path), "installed");
  EXPECT_FALSE(file_exists(cycle_.last_best_path));
  EXPECT_EQ(calls_.back(), "export installed");
  EXPECT_EQ(statistics_rows(cycle_.db_path).size(), 1u);
  expect_recorded(3);
}

// Ends for which the cycle's fixed window edges and candidates are the
// cause: a run that trained candidates leaves them for the next, which
// resumes the cycle; a resumed run that trained none would meet the same
// end on every later day, so it closes the cycle.
void expect_left_for_resume(const CycleContext& cycle) {
  EXPECT_TRUE(file_exists(cycle.candidate_dir + "7_1.caffemodel"));
  EXPECT_TRUE(file_exists(cycle.ok_models_path));
  EXPECT_FALSE(file_exists(cycle.status_path));
  EXPECT_FALSE(file_exists(cycle.success_marker));
}

void expect_closed(const CycleContext& cycle, const StatusRecord& before) {
  EXPECT_FALSE(file_exists(cycle.candidate_dir));
  EXPECT_FALSE(file_exists(cycle.ok_models_path));
  EXPECT_FALSE(file_exists(cycle.success_marker));
  StatusRecord expected = before;
  expected.progress = 0;
  EXPECT_EQ(read_status(cycle.status_path), expected);
}

TEST_F(FinishCycleTest, LackOfPositiveDataEndsWithoutRecordAndAResumeClosesTheCycle) {
  cycle_.status.current_cycle = 3;
  cycle_.status.end_time_for_val = kNow - 8 * kDay;
  write_file(cycle_.current_best_path, "installed");
  extracted_ = 9;
  cycle_.candidates_trained = 2;
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "lack of positive data, abort\n"
            "cycle not recorded: too few events in the week before the cycle start\n");
  expect_left_for_resume(cycle_);

  cycle_.candidates_trained = 0;
  const StatusRecord before = cycle_.status;
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish(), 0);
  EXPECT_NE(
      testing::internal::GetCapturedStdout().find("cycle closed; the next run starts a new one\n"),
      std::string::npos);
  expect_closed(cycle_, before);
  EXPECT_EQ(read_file(cycle_.current_best_path), "installed");
}

TEST_F(FinishCycleTest, DailyValidationEndings) {
  cycle_.status.current_cycle = 3;
  write_file(cycle_.current_best_path, "installed");
  ASSERT_TRUE(write_status(cycle_.status_path, cycle_.status));
  const StatusRecord before = cycle_.status;

  // Too few events of the last day: nothing is written.
  extracted_ = 9;
  EXPECT_EQ(finish(), -1);
  EXPECT_EQ(read_status(cycle_.status_path), before);
  EXPECT_FALSE(file_exists(cycle_.daily_val_dir));

  // Both models above 0.9: the validation time is recorded, nothing else.
  cycle_.status = before;
  extracted_ = -1;
  fs::create_directories(cycle_.daily_val_dir);
  results_["installed"] = scores(46, 50);
  results_["candidate"] = scores(47, 50);
  EXPECT_EQ(finish(), -1);
  StatusRecord validated = before;
  validated.last_start_daily_val_timestamp = kNow;
  EXPECT_EQ(read_status(cycle_.status_path), validated);
  EXPECT_FALSE(file_exists(cycle_.daily_val_dir));
  EXPECT_TRUE(file_exists(cycle_.candidate_dir + "7_40_50_0.95"));

  // Within a day of that validation: nothing is due.
  cycle_.status = validated;
  cycle_.now_ms = kNow + kDay - 1;
  calls_.clear();
  EXPECT_EQ(finish(), 0);
  EXPECT_TRUE(calls_.empty());

  // A day later the installed model falls short: full promotion.
  cycle_.now_ms = kNow + kDay;
  results_["installed"] = scores(40, 50);
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(read_file(cycle_.current_best_path), "candidate");
  EXPECT_EQ(read_file(cycle_.last_best_path), "installed");
  EXPECT_EQ(read_status(cycle_.status_path).last_start_daily_val_timestamp, kNow + kDay);
}

TEST_F(FinishCycleTest, NoEligibleCandidateIsNamedAndAResumeThatTrainedNoneClosesTheCycle) {
  fs::remove(cycle_.candidate_dir + "7_40_50_0.95");
  write_file(cycle_.candidate_dir + "7_40_50_0.9", "candidate");
  cycle_.candidates_trained = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish(), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "cycle not recorded: no eligible candidate (none trained, or none with a positive "
                "accuracy above 0 and a negative accuracy above NEGATIVE_ACC_LOWER_BOUND 90)\n"),
            std::string::npos);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(list_files(cycle_.candidate_dir),
            (std::vector<std::string>{"7_1.caffemodel", "7_40_50_0.9"}));
  expect_left_for_resume(cycle_);

  cycle_.candidates_trained = 0;
  const StatusRecord before = cycle_.status;
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish(), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(calls_.empty());
  expect_closed(cycle_, before);
}

TEST_F(FinishCycleTest, LongWindowCycleIsTheLast) {
  cycle_.long_window = true;
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(read_status(cycle_.status_path).stop_training_flag, 1);
}

// Until the status record counts the cycle, a failed step leaves all the
// cycle needs to be repeated, and the repeat records it once.
void expect_repeatable(const CycleContext& cycle) {
  EXPECT_FALSE(file_exists(cycle.status_path));
  EXPECT_FALSE(file_exists(cycle.success_marker));
  EXPECT_TRUE(file_exists(cycle.candidate_dir + "7_40_50_0.95"));
  EXPECT_TRUE(file_exists(cycle.ok_models_path));
}

// A database that another writer holds beyond the row's wait.
TEST_F(FinishCycleTest, ATransientStatisticsFailureLeavesTheCycleToBeRepeated) {
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(cycle_.db_path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  testing::internal::CaptureStdout();
  EXPECT_THROW(finish(), std::runtime_error);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "statistics row not recorded: database is locked"),
            std::string::npos);
  expect_repeatable(cycle_);

  sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(finish(), 1);
  expect_recorded(0);
  EXPECT_EQ(statistics_rows(cycle_.db_path).size(), 1u);
}

// A table that is missing or of another shape fails every repeat alike:
// the cycle is recorded without its row, and the next cycle goes on.
TEST_F(FinishCycleTest, ALastingStatisticsFailureRecordsTheCycleAndSaysSo) {
  execute(cycle_.db_path, "DROP TABLE statistic_table");
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish(), 1);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("statistics row not recorded: no such table: statistic_table\n"
                        "cycle 0 recorded without its statistics row\n"),
            std::string::npos)
      << output;
  expect_recorded(0);
}

TEST_F(FinishCycleTest, AFailedExportLeavesTheCycleToBeRepeated) {
  CycleStages failing = stages();
  failing.export_weights = [](const std::string&) {
    throw std::runtime_error("weights not exported: no space");
  };
  EXPECT_THROW(static_cast<void>(finish_training_cycle(cycle_, failing)), std::runtime_error);
  expect_repeatable(cycle_);
  EXPECT_TRUE(statistics_rows(cycle_.db_path).empty());
  EXPECT_EQ(finish(), 1);
  expect_recorded(0);
}

TEST_F(FinishCycleTest, AStatusRecordThatCannotBeWrittenLeavesTheCycleToBeRepeated) {
  cycle_.status_path = cycle_.root_dir + "missing_dir/status";
  EXPECT_THROW(finish(), std::runtime_error);
  EXPECT_FALSE(file_exists(cycle_.success_marker));
  EXPECT_TRUE(file_exists(cycle_.candidate_dir + "7_40_50_0.95"));
  EXPECT_TRUE(file_exists(cycle_.ok_models_path));
}

// A run that crashed after installing the candidate is repeated: the
// candidate is not rotated in a second time (which would make it the last
// best model too), and the model it replaced is scored as the installed one.
TEST_F(FinishCycleTest, ARepeatAfterTheRotationDoesNotRotateAgain) {
  cycle_.status.current_cycle = 2;
  write_file(cycle_.current_best_path, "candidate");
  write_file(cycle_.last_best_path, "installed");
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(read_file(cycle_.current_best_path), "candidate");
  EXPECT_EQ(read_file(cycle_.last_best_path), "installed");
  EXPECT_EQ(calls_.front(), "evaluate installed " + cycle_.chunk_dir);
  EXPECT_EQ(statistics_rows(cycle_.db_path),
            std::vector<std::string>{"2," + std::to_string(kNow) + ",7,50,45,50,40,4,3"});
  expect_recorded(2);
}

TEST_F(FinishCycleTest, ARepeatOfAFullPromotionAfterTheRotationKeepsBothModels) {
  cycle_.status.current_cycle = 3;
  cycle_.status.end_time_for_val = kNow - 7 * kDay;
  write_file(cycle_.current_best_path, "candidate");
  write_file(cycle_.last_best_path, "installed");
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(read_file(cycle_.current_best_path), "candidate");
  EXPECT_EQ(read_file(cycle_.last_best_path), "installed");
  // The improvement over the replaced model (45/50 against 40/50) counts.
  EXPECT_EQ(read_status(cycle_.status_path).did_not_improve_significantly_times, 0);
}

TEST_F(FinishCycleTest, CandidatesAreNeverGoneWhileStillListedAsDone) {
  CycleStages checking = stages();
  const auto export_weights = checking.export_weights;
  checking.export_weights = [&](const std::string& weights) {
    // A candidate listed as done keeps its files until the cycle is
    // recorded: a run cut short here must not find the list without them.
    EXPECT_EQ(file_exists(cycle_.candidate_dir), file_exists(cycle_.ok_models_path));
    export_weights(weights);
  };
  EXPECT_EQ(finish_training_cycle(cycle_, checking), 1);
  expect_recorded(0);
}

// The status record that records the cycle, then the success marker that
// keeps the next run from starting another, each on disk under its name
// before the run ends.
TEST_F(FinishCycleTest, TheStatusRecordAndThenTheSuccessMarkerReachTheDisk) {
  std::vector<testing_support::FileCall> calls;
  {
    testing_support::FileCallRecorder recorder(root_.path());
    ASSERT_EQ(finish(), 1);
    calls = recorder.calls();
  }
  EXPECT_EQ(testing_support::missing_durable_steps(calls, cycle_.status_path), "");
  EXPECT_EQ(testing_support::missing_durable_steps(calls, cycle_.success_marker), "");
  EXPECT_LT(testing_support::find_rename_to(calls, cycle_.status_path),
            testing_support::find_rename_to(calls, cycle_.success_marker));
}

// Whether the record's content or its name fails to reach the disk, the
// writer says so (see the base layer's tests); here the cycle must not
// count as recorded.
TEST_F(FinishCycleTest, AStatusRecordThatCannotReachTheDiskLeavesTheCycleToBeRepeated) {
  testing_support::FileCallRecorder recorder(root_.path());
  recorder.fail(testing_support::FileOp::kRename, 1, EIO, cycle_.status_path);
  try {
    finish();
    ADD_FAILURE() << "recorded without its status record";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write status record '" + cycle_.status_path + "': Input/output error");
  }
  expect_repeatable(cycle_);
}

// The cycle is recorded; only the marker is missing, and the next run
// would start another cycle without a wake event. That is said.
TEST_F(FinishCycleTest, ASuccessMarkerThatCannotBeWrittenIsReported) {
  testing_support::FileCallRecorder recorder(root_.path());
  recorder.fail(testing_support::FileOp::kRename, 1, EIO, "TRAIN_SUCCESS");
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish(), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot create '" + cycle_.success_marker +
                                                        "': Input/output error\n"),
            std::string::npos);
  EXPECT_FALSE(file_exists(cycle_.success_marker));
  EXPECT_EQ(read_status(cycle_.status_path).current_cycle, 1);
}

// One way the statistics row can fail: what brings it about for real
// (returning what undoes it), whether it may pass by itself, and what the
// row's message says.
struct RowCondition {
  const char* name;
  bool transient;
  const char* said;
  std::function<std::shared_ptr<void>(const std::string& db_path,
                                      testing_support::FileCallRecorder& recorder)>
      arrange;
};

// Test names show the condition, not the bytes of the record.
void PrintTo(const RowCondition& condition, std::ostream* out) {
  *out << condition.name;
}

std::shared_ptr<void> nothing_to_undo() {
  return std::shared_ptr<void>();
}

// Another connection of the process shares the database's cache and holds
// its write lock: SQLite answers at once with SQLITE_LOCKED, no wait.
std::shared_ptr<void> hold_shared_cache(const std::string& db_path) {
  sqlite3_enable_shared_cache(1);
  sqlite3* other = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN; INSERT INTO statistic_table (statistic_id) VALUES (99);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  return std::shared_ptr<void>(other, [](void* db) {
    sqlite3_exec(static_cast<sqlite3*>(db), "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(static_cast<sqlite3*>(db));
    sqlite3_enable_shared_cache(0);
  });
}

// SQLite's own allocations fail while the process is over its heap limit.
std::shared_ptr<void> exhaust_sqlite_memory() {
  sqlite3_hard_heap_limit64(1);
  return std::shared_ptr<void>(nullptr, [](void*) { sqlite3_hard_heap_limit64(0); });
}

// The failure classes of the statistics row and the outcome each gives
// the cycle: one that may pass (a locked, full or failing database, no
// memory) leaves the cycle to be repeated; one that lasts (a missing,
// corrupt or foreign database, a missing table) is reported and the cycle
// recorded without its row. SQLITE_BUSY, a writer holding the database
// beyond the row's wait, is ATransientStatisticsFailureLeavesTheCycleToBeRepeated.
class StatisticsFailureTest : public FinishCycleTest,
                              public testing::WithParamInterface<RowCondition> {};

TEST_P(StatisticsFailureTest, GivesTheOutcomeOfItsClass) {
  const RowCondition& condition = GetParam();
  std::string output;
  int status = 0;
  std::string thrown;
  {
    testing_support::FileCallRecorder recorder(root_.path());
    const std::shared_ptr<void> undo = condition.arrange(cycle_.db_path, recorder);
    testing::internal::CaptureStdout();
    try {
      status = finish();
    } catch (const Error& error) {
      thrown = error.what();
    }
    output = testing::internal::GetCapturedStdout();
  }
  const size_t reported = output.find("statistics row not recorded: ");
  EXPECT_NE(reported, std::string::npos) << output;
  EXPECT_NE(output.find(condition.said, reported), std::string::npos) << output;
  if (condition.transient) {
    EXPECT_EQ(thrown,
              "the cycle is not recorded without its statistics row in '" + cycle_.db_path + "'");
    expect_repeatable(cycle_);
  } else {
    EXPECT_EQ(thrown, "");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("cycle 0 recorded without its statistics row\n"), std::string::npos)
        << output;
    expect_recorded(0);
  }
}

using testing_support::FileCallRecorder;
using testing_support::FileOp;

INSTANTIATE_TEST_SUITE_P(
    EveryClass, StatisticsFailureTest,
    testing::Values(RowCondition{"locked", true, "database table is locked",
                                 [](const std::string& db, FileCallRecorder&) {
                                   return hold_shared_cache(db);
                                 }},
                    RowCondition{"full", true, "database or disk is full",
                                 [](const std::string&, FileCallRecorder& r) {
                                   r.fail(FileOp::kWrite, 1, ENOSPC, "events.db", true);
                                   return nothing_to_undo();
                                 }},
                    RowCondition{"io_error", true, "disk I/O error",
                                 [](const std::string&, FileCallRecorder& r) {
                                   r.fail(FileOp::kFsync, 1, EIO, "events.db", true);
                                   r.fail(FileOp::kFdatasync, 1, EIO, "events.db", true);
                                   return nothing_to_undo();
                                 }},
                    RowCondition{"no_memory", true, "out of memory",
                                 [](const std::string&, FileCallRecorder&) {
                                   return exhaust_sqlite_memory();
                                 }},
                    RowCondition{"corrupt", false, "database disk image is malformed",
                                 [](const std::string& db, FileCallRecorder&) {
                                   corrupt_table_page(db);
                                   return nothing_to_undo();
                                 }},
                    RowCondition{"not_a_database", false, "file is not a database",
                                 [](const std::string& db, FileCallRecorder&) {
                                   write_file(db, std::string(4096, 'x'));
                                   return nothing_to_undo();
                                 }},
                    RowCondition{"missing_database", false, "cannot open",
                                 [](const std::string& db, FileCallRecorder&) {
                                   fs::remove(db);
                                   return nothing_to_undo();
                                 }},
                    RowCondition{"missing_table", false, "no such table: statistic_table",
                                 [](const std::string& db, FileCallRecorder&) {
                                   execute(db, "DROP TABLE statistic_table");
                                   return nothing_to_undo();
                                 }}),
    [](const testing::TestParamInfo<RowCondition>& info) { return info.param.name; });

}  // namespace
}  // namespace kelmo
