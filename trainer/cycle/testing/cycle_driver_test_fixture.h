// The cycle driver with stage doubles that record their calls, for the
// driver's tests.
#ifndef KELMO_TRAINER_CYCLE_TESTING_CYCLE_DRIVER_TEST_FIXTURE_H_
#define KELMO_TRAINER_CYCLE_TESTING_CYCLE_DRIVER_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "base/status_record.h"
#include "cycle/cycle_driver.h"
#include "files/testing/test_support.h"

namespace kelmo {
namespace cycle_driver_testing {

using testing_support::file_exists;
using testing_support::list_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// kDay is 24 x 60 x 60 x 1000 milliseconds, so expected extraction ranges can be written as kNow
// minus whole days.
constexpr uint64_t kNow = 1700000000000;
constexpr uint64_t kDay = 86400000;

// Builds the same string the extraction double records, so tests compare expected calls as plain
// text.
inline std::string range(const std::string& dir, uint64_t from, uint64_t to) {
  return "extract " + dir + " " + std::to_string(from) + " " + std::to_string(to);
}

class CycleDriverTest : public ::testing::Test {
 protected:
  // root_ and chunk_dir_ are built from dir_ in the initializer list, which depends on dir_ being
  // declared before them.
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
    // Lays out what a run reads: data and checkpoint directories, an empty event database, and
    // chunk 3 both packed and unpacked.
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
    // Chunk 3 by default, matching chunk_dir_; a test can change chunk_start_ to make the driver
    // pick another chunk.
    environment.random_chunk_start = [this] { return chunk_start_; };
    // The directory is made only when unpack_creates_dir_ is set, and the same flag is returned,
    // so a test can make unpacking fail with no directory left behind.
    environment.unpack_chunk = [this](int index) {
      calls_.push_back("unpack " + std::to_string(index));
      if (unpack_creates_dir_) {
        boost::filesystem::create_directories(root_ + "data/chunk" + std::to_string(index));
      }
      return unpack_creates_dir_;
    };
    return environment;
  }

  CycleStages stages() {
    CycleStages stages;
    stages.write_net_descriptions = [this] { calls_.push_back("describe"); };
    stages.extract_event_windows = [this](const std::string& dir, uint64_t from, uint64_t to) {
      calls_.push_back(range(dir, from, to));
      // Queued results are used in order, and each is popped once; after the queue empties, every
      // extraction reports 50.
      if (extraction_results_.empty()) return 50;
      const int32_t result = extraction_results_.front();
      extraction_results_.pop_front();
      return result;
    };
    stages.build_lmdb_dataset = [this](const std::string& dir, int32_t target,
                                       const std::string& negatives) {
      calls_.push_back("build " + dir + " " + std::to_string(target) + " " + negatives);
      // Queued build results are used first, and then build_result_ for every later build.
      if (build_results_.empty()) return build_result_;
      const int32_t result = build_results_.front();
      build_results_.pop_front();
      return result;
    };
    stages.train_network = [this] {
      calls_.push_back("train");
      // The text holds the call count, so weights from different training runs differ in content.
      write_file(snapshot_ + ".caffemodel", "weights " + std::to_string(calls_.size()));
      write_file(snapshot_ + ".solverstate", "state");
    };
    stages.evaluate_model = [this](const std::string& weights, const std::string& dir) {
      calls_.push_back("evaluate " + weights + " " + dir);
      EvaluationResult result;
      // 40 of 50 gives a positive accuracy of 0.8; the default neg_acc_ of 0.93125 scores 93.125
      // once multiplied by 100.
      result.pos_amount = 50;
      result.pos_pred_correct = 40;
      result.neg_acc = neg_acc_;
      return result;
    };
    stages.export_weights = [this](const std::string& path) { calls_.push_back("export " + path); };
    stages.finish_cycle = [this](CycleContext& cycle, const CycleStages&) {
      calls_.push_back("finish");
      // Keeps a copy of the context the driver reached, for the tests to check after the run.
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
    // The settings are written only here, so a test may edit settings_ after construction and
    // before run().
    write_settings();
    ::testing::internal::CaptureStdout();
    const int status = run_training_cycle(environment(), stages());
    output_ = ::testing::internal::GetCapturedStdout();
    return status;
  }

  std::vector<std::string> candidate_calls() const {
    std::vector<std::string> builds;
    for (const std::string& call : calls_) {
      // An rfind at position 0 is a prefix test: only calls that start with "build" are kept.
      if (call.rfind("build", 0) == 0) builds.push_back(call);
    }
    return builds;
  }

  TempDir dir_;
  const std::string root_;
  const std::string chunk_dir_;
  // Matches the checkpoint settings: CKPT_DIR "ckpt/", prefix "fc" and MAX_ITER 20000. It is
  // declared after root_, so root_ is set first.
  const std::string snapshot_ = root_ + "ckpt/fc_iter_00020000_loss_inf_";
  std::map<std::string, std::string> settings_;
  std::vector<std::string> calls_;
  std::deque<int32_t> extraction_results_;
  // Returned by every build once build_results_ is empty.
  int32_t build_result_ = 100;
  // Results of the first builds, before build_result_.
  std::deque<int32_t> build_results_;
  float neg_acc_ = 0.93125f;
  int chunk_start_ = 3;
  // When false, unpacking fails and creates no chunk directory.
  bool unpack_creates_dir_ = true;
  CycleContext finished_;
  std::string output_;
};

}  // namespace cycle_driver_testing
}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_TESTING_CYCLE_DRIVER_TEST_FIXTURE_H_
