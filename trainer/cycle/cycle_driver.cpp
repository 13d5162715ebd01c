#include "cycle/cycle_driver.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "base/clock.h"
#include "base/console.h"
#include "base/counts.h"
#include "base/error.h"
#include "base/file_copy.h"
#include "base/file_util.h"
#include "base/snapshot_names.h"
#include "cycle/chunk_unpack.h"
#include "cycle/promotion.h"
#include "files/atomic_file.h"

namespace kelmo {
namespace {

constexpr int kChunkCount = 10;

std::string chunk_archive(const std::string& root, int index) {
  return root + "data/chunk" + std::to_string(index) + ".tar.gz";
}

// Probes from the random start on, wrapping once round to the start.
int choose_chunk(const CycleEnvironment& environment, const std::string& root) {
  int index = environment.random_chunk_start();
  for (int probe = 0; probe <= kChunkCount; ++probe) {
    if (path_exists(chunk_archive(root, index))) return index;
    index = (index + 1) % kChunkCount;
  }
  return -1;
}

// The start of a window of `days` days ending at `end_ms`.
uint64_t window_start(uint64_t end_ms, int32_t days) {
  return end_ms - static_cast<uint64_t>(static_cast<int64_t>(days)) * kDayMs;
}

// Whether the event database has been in use for more than `max_days`
// days, counted from the end of the first cycle.
bool database_older_than(const StatusRecord& status, uint64_t now_ms, int32_t max_days) {
  if (status.db_creation_time == 0 || now_ms < status.db_creation_time) return false;
  const uint64_t age_days = (now_ms - status.db_creation_time) / kDayMs;
  return age_days > static_cast<uint64_t>(static_cast<int64_t>(max_days));
}

std::set<std::string> load_ok_models(const std::string& path) {
  std::set<std::string> models;
  if (!path_exists(path)) return models;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) models.insert(line);
  return models;
}

// A candidate is listed as done only once its model and its scored copy
// are both on disk, so a candidate model that the done list does not name
// was cut short before its listing. Its cycle's candidates are then
// trained anew: the directory and the done list go, and so must the list
// already read, or the candidates it names would be skipped as done while
// their scored copies, which the ranking reads, are gone. The files are
// not counted in pairs: two candidates of one window with equal scores
// share one scored copy. A copy cut short leaves only the writer's
// temporary file, which is no candidate's.
void discard_interrupted_candidates(const std::string& candidate_dir,
                                    const std::string& ok_models_path,
                                    std::set<std::string>& ok_models) {
  if (!path_exists(candidate_dir)) return;
  std::vector<std::string> names;
  if (!regular_file_names_in(candidate_dir, names)) throw_errno("cannot list", candidate_dir);
  const bool cut_short = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return !is_pending_file(name) && ends_with(name, kModelSuffix) &&
           ok_models.count(candidate_dir + name) == 0;
  });
  if (cut_short) {
    remove_tree_or_throw(candidate_dir);
    remove_file_or_throw(ok_models_path);
    ok_models.clear();
  }
}

std::string format_neg_acc(float neg_acc) {
  std::ostringstream text;
  text << static_cast<double>(neg_acc);
  return text.str();
}

struct CandidatePlan {
  std::string chunk_dir;
  std::string candidate_dir;
  std::string negative_list_path;
  std::string ok_models_path;
  std::string snapshot_model;
  std::string snapshot_state;
  bool force_retrain = false;
};

enum class CandidateOutcome { kTrained, kSkipped, kNoDataset };

CandidateOutcome train_candidate(const CandidatePlan& plan, const CycleStages& stages,
                                 const std::string& days_text, const std::string& target_text,
                                 std::set<std::string>& ok_models) {
  make_directory_or_throw(plan.candidate_dir);
  const std::string candidate_path =
      plan.candidate_dir + days_text + "_" + target_text + kModelSuffix;
  if (ok_models.count(candidate_path) != 0 && !plan.force_retrain) {
    return CandidateOutcome::kSkipped;
  }
  const int32_t records = stages.build_lmdb_dataset(plan.chunk_dir, std::atoi(target_text.c_str()),
                                                    plan.negative_list_path);
  if (records == -1) return CandidateOutcome::kNoDataset;
  stages.train_network();
  remove_file_or_throw(plan.snapshot_state);
  // A candidate whose model or scored copy is missing must not be listed
  // as done: later runs would skip it and the ranking would never see it.
  copy_file_or_throw(plan.snapshot_model, candidate_path);

  const EvaluationResult result = stages.evaluate_model(candidate_path, plan.chunk_dir);
  const std::string scored_path =
      plan.candidate_dir + days_text + "_" + std::to_string(result.pos_pred_correct) + "_" +
      std::to_string(result.pos_amount) + "_" + format_neg_acc(result.neg_acc);
  remove_file_or_throw(plan.snapshot_model);
  copy_file_or_throw(candidate_path, scored_path);

  // Listed only once both files are on disk, and the list itself is
  // replaced whole: a cut never drops or half-writes an earlier line.
  if (!append_line_durably(plan.ok_models_path, candidate_path)) {
    throw_errno("cannot add '" + candidate_path + "' to", plan.ok_models_path);
  }
  ok_models.insert(candidate_path);
  return CandidateOutcome::kTrained;
}

// Reads the settings and forms the paths that every later step uses.
void load_settings_and_paths(const CycleEnvironment& environment, CycleContext& cycle) {
  cycle.settings = load_settings_from(environment.settings_file);
  const Settings& settings = cycle.settings;
  cycle.success_marker = environment.success_marker;
  cycle.status_path = settings.at("STATUS_FILE_PATH");
  cycle.root_dir = settings.at("ROOT_DIR");
  cycle.db_path = cycle.root_dir + settings.at("DB_NAME");
  cycle.ok_models_path = cycle.root_dir + "ok_models.txt";
}

// Reads the status record; a device without one gets the zero record.
void load_status(const CycleEnvironment& environment, CycleContext& cycle) {
  cycle.now_ms = environment.now_ms();
  if (path_exists(cycle.status_path)) {
    cycle.status = read_status(cycle.status_path);
  } else if (!write_status(cycle.status_path, cycle.status)) {
    throw_errno("cannot write status record", cycle.status_path);
  }
}

// Makes sure chunk `chunk` is unpacked; false when it could not be.
bool unpack_chunk_if_needed(const CycleEnvironment& environment, CycleContext& cycle, int chunk) {
  cycle.chunk_dir = cycle.root_dir + "data/chunk" + std::to_string(chunk) + "/";
  if (path_exists(cycle.chunk_dir) &&
      chunk_cut_short(cycle.chunk_dir, cycle.root_dir + "neg_file_chunk" + std::to_string(chunk))) {
    print_line("chunk" + std::to_string(chunk) + " was cut short, unpacking it again");
    remove_tree_or_throw(cycle.chunk_dir);
  }
  if (path_exists(cycle.chunk_dir)) return true;
  return environment.unpack_chunk(chunk) && path_exists(cycle.chunk_dir);
}

// The paths and values of the cycle that the settings give.
void plan_cycle(CycleContext& cycle) {
  const Settings& settings = cycle.settings;
  cycle.candidate_dir = cycle.root_dir + settings.at("MODEL_CANDIDATES_DIR");
  cycle.current_best_path = cycle.root_dir + "current_best.caffemodel";
  cycle.last_best_path = cycle.root_dir + "last_best.caffemodel";
  cycle.daily_val_dir = cycle.root_dir + "daily_val_data/";
  cycle.force_days = settings.integer("DAYS_FOR_FORCE_TO_TRAIN_FROM_LAST_CYCLE");
  cycle.improve_threshold = settings.integer("IMPROVE_THRESHOLD");
}

// Records that a cycle is under way. A resumed cycle keeps its stored
// window edges, so its candidates all see the same data. A new cycle
// starts without candidates: any still there belong to the cycle recorded
// before, whose end was cut short after its record, and must be neither
// skipped as done nor ranked again.
void open_cycle(CycleContext& cycle) {
  if (cycle.status.progress != 0) return;
  remove_tree_or_throw(cycle.candidate_dir);
  remove_file_or_throw(cycle.ok_models_path);
  cycle.status.begin_time_for_val = cycle.status.end_time_for_training;
  cycle.status.end_time_for_training = cycle.now_ms;
  cycle.status.end_time_for_val = cycle.now_ms;
  cycle.status.progress = 1;
  // A cycle whose start is not on disk would take new window edges on
  // every resume.
  if (!write_status(cycle.status_path, cycle.status)) {
    throw_errno("cannot write status record", cycle.status_path);
  }
}

CandidatePlan plan_candidates(const CycleContext& cycle, int chunk) {
  const Settings& settings = cycle.settings;
  CandidatePlan plan;
  plan.chunk_dir = cycle.chunk_dir;
  plan.candidate_dir = cycle.candidate_dir;
  plan.negative_list_path = cycle.root_dir + "neg_file_chunk" + std::to_string(chunk);
  plan.ok_models_path = cycle.ok_models_path;
  plan.snapshot_model = final_snapshot_model(settings);
  plan.snapshot_state = final_snapshot_state(settings);
  return plan;
}

// One candidate per training window and target; counts those trained by
// this run in `cycle`. A dataset without any record ends the training:
// the name of its candidate is returned (empty when every dataset held
// records).
std::string train_candidates(CycleContext& cycle, const CycleStages& stages, int chunk,
                             int32_t max_days, int32_t min_samples) {
  const Settings& settings = cycle.settings;
  CandidatePlan plan = plan_candidates(cycle, chunk);
  const std::vector<std::string> targets = settings.list("NEG_PER_POS_TARGETS");
  const std::vector<std::string> windows = settings.list("PAST_N_DAYS_FOR_TRAINING");
  plan.force_retrain = settings.integer("FORCE_RETRAIN_FLAG") != 0;
  print_line("candidate dir: " + cycle.candidate_dir);

  std::set<std::string> ok_models = load_ok_models(cycle.ok_models_path);
  discard_interrupted_candidates(cycle.candidate_dir, cycle.ok_models_path, ok_models);

  const uint64_t end_ms = cycle.status.end_time_for_training;
  for (const std::string& days_text : windows) {
    const int32_t days = cycle.long_window ? max_days : std::atoi(days_text.c_str());
    const int32_t samples =
        stages.extract_event_windows(cycle.chunk_dir, window_start(end_ms, days), end_ms);
    if (below_minimum(samples, min_samples)) {
      print_line("too few samples, skip");
    } else {
      for (const std::string& target_text : targets) {
        const CandidateOutcome outcome =
            train_candidate(plan, stages, days_text, target_text, ok_models);
        if (outcome == CandidateOutcome::kNoDataset) return days_text + "_" + target_text;
        if (outcome == CandidateOutcome::kTrained) ++cycle.candidates_trained;
      }
    }
    if (cycle.long_window) break;
  }
  return std::string();
}

}  // namespace

int run_training_cycle(const CycleEnvironment& environment, const CycleStages& stages) {
  if (path_exists(environment.success_marker)) {
    print_line("no wake event since last training cycle, abort training.");
    return 0;
  }

  CycleContext cycle;
  load_settings_and_paths(environment, cycle);
  if (!path_exists(cycle.db_path)) {
    // Without events nothing can be trained; the sensor hub still gets
    // the initial weights.
    const std::string init_wb_path = cycle.root_dir + "init_wb.txt";
    // A copy that fails has printed "Error"; the run ends -1 either way.
    if (path_exists(init_wb_path)) {
      static_cast<void>(copy_whole_file(init_wb_path, environment.sensor_hub_weights));
    }
    return -1;
  }
  load_status(environment, cycle);
  if (cycle.status.stop_training_flag != 0) return 0;

  const int chunk = choose_chunk(environment, cycle.root_dir);
  if (chunk < 0) {
    print_line("no training data");
    return -1;
  }
  if (!unpack_chunk_if_needed(environment, cycle, chunk)) return 0;

  const Settings& settings = cycle.settings;
  plan_cycle(cycle);
  stages.write_net_descriptions();

  const int32_t max_days = settings.integer("MAX_DAYS");
  const int32_t min_cycles = settings.integer("MIN_CYCLES_BEFORE_REPLACING_MECHANISM");
  cycle.long_window = max_days != -1 && database_older_than(cycle.status, cycle.now_ms, max_days) &&
                      cycle.status.current_cycle > min_cycles;
  const int32_t first_days = cycle.long_window ? max_days : cycle.force_days;
  const int32_t recent = stages.extract_event_windows(
      cycle.chunk_dir, window_start(cycle.now_ms, first_days), cycle.now_ms);
  if (recent == -1) {
    print_line("no file");
    return -1;
  }
  const int32_t min_samples = settings.integer("MIN_SAMPLES_FOR_TRAINING");
  if (below_minimum(recent, min_samples)) {
    print_line("valid seqs: " + std::to_string(recent));
    return 0;
  }

  open_cycle(cycle);
  const std::string without_records = train_candidates(cycle, stages, chunk, max_days, min_samples);
  // The window edges and the chunk's lists stay with a resumed cycle, so
  // such a dataset can come back on every later run: it ends as any cycle
  // that cannot be recorded.
  if (!without_records.empty()) {
    return end_unrecorded_cycle(cycle,
                                "the dataset of candidate " + without_records + " holds no record");
  }
  return stages.finish_cycle(cycle, stages);
}

}  // namespace kelmo
