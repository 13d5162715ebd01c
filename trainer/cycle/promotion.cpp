#include "cycle/promotion.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/clock.h"
#include "base/console.h"
#include "base/counts.h"
#include "base/error.h"
#include "base/file_copy.h"
#include "base/file_util.h"
#include "files/atomic_file.h"

namespace kelmo {
namespace {

constexpr uint64_t kWeekMs = 7 * kDayMs;

// Whether two files hold the same bytes; false when either is unreadable.
bool same_contents(const std::string& a, const std::string& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first.is_open() || !second.is_open()) return false;
  return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

// Ten events at least are needed to compare models on them.
bool at_most_nine(int32_t count) {
  return below_minimum(count, 10);
}

// A model that could not be scored on any positive sample has shown
// nothing, and counts as 0 in the comparisons between models.
float comparable_accuracy(const EvaluationResult& result) {
  if (result.pos_amount == 0) return 0.0f;
  return static_cast<float>(result.pos_pred_correct) / static_cast<float>(result.pos_amount);
}

struct Promotion {
  CycleContext& cycle;
  const CycleStages& stages;
  RankedCandidate best;
  StatisticsRow row;

  void take_candidate_values(const EvaluationResult& candidate) {
    row.train_amount = candidate.pos_amount;
    row.train_pred_correct = candidate.pos_pred_correct;
    row.aod_amount = candidate.aod_amount;
    row.aod_pred_correct = candidate.aod_pred_correct;
  }

  void take_installed_values(const EvaluationResult& installed) {
    row.last_val_amount = installed.pos_amount;
    row.last_val_pred_correct = installed.pos_pred_correct;
  }

  // Installs a model file: a copy that replaces the destination whole. A
  // copy that fails stops the run, which must not record its cycle with
  // another model in place. Sources stay: the candidate's scored copy goes
  // with the candidate directory once the cycle is recorded, so that a
  // rerun after a crash finds the same best candidate.
  void install(const std::string& from, const std::string& to) { copy_file_or_throw(from, to); }

  // Whether the installed model already is the best candidate: a run that
  // crashed after rotating the models is being repeated, and the model the
  // candidate replaced is now the last best one.
  bool already_rotated() const {
    return path_exists(cycle.last_best_path) && same_contents(cycle.current_best_path, best.path);
  }

  // The installed model becomes the last best one and the candidate takes
  // its place. Each file is replaced in one step, so a crash never leaves
  // the cycle without an installed model.
  void rotate_models() {
    if (path_exists(cycle.current_best_path)) {
      install(cycle.current_best_path, cycle.last_best_path);
    } else if (path_exists(cycle.last_best_path)) {
      remove_or_report(cycle.last_best_path);
    }
    install(best.path, cycle.current_best_path);
  }

  int early_first_cycle() {
    take_candidate_values(cycle_evaluate(best.path, cycle.chunk_dir));
    install(best.path, cycle.current_best_path);
    // No model was installed before the first cycle: nothing was scored.
    take_installed_values(EvaluationResult());
    return record_cycle();
  }

  int early_later_cycle() {
    const bool rotated = already_rotated();
    const std::string& installed = rotated ? cycle.last_best_path : cycle.current_best_path;
    take_installed_values(cycle_evaluate(installed, cycle.chunk_dir));
    take_candidate_values(cycle_evaluate(best.path, cycle.chunk_dir));
    if (!rotated) rotate_models();
    return record_cycle();
  }

  // Whether the validation ends the run (with -1): too few events of the
  // last day to compare on, or both models still doing well on them.
  bool daily_validation_ends_run() {
    cycle.status.last_start_daily_val_timestamp = cycle.now_ms;
    const int32_t count =
        stages.extract_event_windows(cycle.daily_val_dir, cycle.now_ms - kDayMs, cycle.now_ms);
    if (at_most_nine(count)) {
      remove_tree_or_throw(cycle.daily_val_dir);
      return true;
    }
    const EvaluationResult installed = cycle_evaluate(cycle.current_best_path, cycle.daily_val_dir);
    const EvaluationResult candidate = cycle_evaluate(best.path, cycle.daily_val_dir);
    // Windows left here would be scored again by the next validation as
    // if they were of its day.
    remove_tree_or_throw(cycle.daily_val_dir);
    if (static_cast<double>(comparable_accuracy(installed)) > 0.9 &&
        static_cast<double>(comparable_accuracy(candidate)) > 0.9) {
      // Unrecorded, the validation would be run again within the day.
      if (!write_status(cycle.status_path, cycle.status)) {
        throw_errno("cannot write status record", cycle.status_path);
      }
      return true;
    }
    return false;
  }

  int full_promotion() {
    // Without an installed model the candidate is installed at once and
    // scored in its new place.
    std::string candidate_path = best.path;
    const bool rotated = already_rotated();
    if (!path_exists(cycle.current_best_path)) {
      install(best.path, cycle.current_best_path);
      candidate_path = cycle.current_best_path;
    }
    const uint64_t end = cycle.status.end_time_for_val;
    const int32_t count = stages.extract_event_windows(cycle.chunk_dir, end - kWeekMs, end);
    if (at_most_nine(count)) {
      print_line("lack of positive data, abort");
      return end_unrecorded_cycle(cycle, "too few events in the week before the cycle start");
    }
    const EvaluationResult installed =
        cycle_evaluate(rotated ? cycle.last_best_path : cycle.current_best_path, cycle.chunk_dir);
    const EvaluationResult candidate = cycle_evaluate(candidate_path, cycle.chunk_dir);
    take_installed_values(installed);
    take_candidate_values(candidate);

    const float improvement = comparable_accuracy(candidate) - comparable_accuracy(installed);
    if (improvement > 0.0f && candidate_path != cycle.current_best_path && !rotated) {
      rotate_models();
    }
    const Settings& settings = cycle.settings;
    StatusRecord& status = cycle.status;
    if (settings.integer("ACTIVATE_STOP_TRAINING_FLAG") != 0 &&
        static_cast<float>(cycle.improve_threshold / 100.0) > improvement) {
      ++status.did_not_improve_significantly_times;
    }
    if (status.did_not_improve_significantly_times >
        settings.integer("DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES_LIMIT")) {
      status.stop_training_flag = 1;
    }
    return record_cycle();
  }

  EvaluationResult cycle_evaluate(const std::string& weights_path, const std::string& sample_dir) {
    return stages.evaluate_model(weights_path, sample_dir);
  }

  // The cycle counts as recorded once its status record says so. Until
  // then every step can be repeated by a rerun (the export and the row are
  // replaced, the candidates are still there), so a step that fails stops
  // the run instead of recording a cycle that is not whole.
  int record_cycle() {
    stages.export_weights(cycle.current_best_path);
    row.statistic_id = cycle.status.current_cycle;
    row.timestamp = cycle.status.end_time_for_val;
    row.train_days = best.days;
    // A row that can never be written must not hold back every later
    // cycle; one that may be written on a repeat is worth the repeat.
    const RowOutcome row_outcome = write_statistics_row(cycle.db_path, row);
    if (row_outcome == RowOutcome::kTransientFailure) {
      throw Error("the cycle is not recorded without its statistics row in '" + cycle.db_path +
                  "'");
    }

    StatusRecord status = cycle.status;
    status.begin_time_for_val = status.end_time_for_val;
    status.progress = 0;
    if (row.statistic_id == 0) status.db_creation_time = cycle.now_ms;
    status.current_cycle = row.statistic_id + 1;
    if (cycle.long_window) status.stop_training_flag = 1;
    if (!write_status(cycle.status_path, status)) {
      throw_errno("cannot write status record", cycle.status_path);
    }
    cycle.status = status;
    if (row_outcome == RowOutcome::kLastingFailure) {
      print_line("cycle " + std::to_string(row.statistic_id) +
                 " recorded without its statistics row");
    }

    // What is left only clears the recorded cycle's candidates; the next
    // cycle clears whatever a crash here leaves behind.
    try {
      remove_file_or_throw(cycle.ok_models_path);
      remove_tree_or_throw(cycle.candidate_dir);
      remove_tree_or_throw(cycle.root_dir + "candidates");
      // On disk before the run ends, or a power cut lets the next run
      // start another cycle without a wake event.
      if (!replace_file_contents(cycle.success_marker, std::string())) {
        print_line(errno_message("cannot create", cycle.success_marker));
      }
    } catch (const std::exception& error) {
      print_line(std::string("end of cycle incomplete: ") + error.what());
    }
    return 1;
  }

  int run() {
    const StatusRecord& status = cycle.status;
    const int32_t min_cycles = cycle.settings.integer("MIN_CYCLES_BEFORE_REPLACING_MECHANISM");
    if (status.current_cycle == 0) return early_first_cycle();
    if (status.current_cycle <= min_cycles) return early_later_cycle();

    const uint64_t days_since_start = (cycle.now_ms - status.end_time_for_val) / kDayMs;
    const bool validation_due =
        days_since_start >= static_cast<uint64_t>(static_cast<int64_t>(cycle.force_days));
    if (!validation_due && path_exists(cycle.current_best_path)) {
      if (cycle.now_ms - status.last_start_daily_val_timestamp <= kDayMs - 1) return 0;
      if (daily_validation_ends_run()) return -1;
    }
    return full_promotion();
  }
};

}  // namespace

int end_unrecorded_cycle(CycleContext& cycle, const std::string& reason) {
  print_line("cycle not recorded: " + reason);
  if (cycle.candidates_trained > 0) return 0;
  StatusRecord status = cycle.status;
  status.progress = 0;
  if (!write_status(cycle.status_path, status)) {
    throw_errno("cannot write status record", cycle.status_path);
  }
  cycle.status = status;
  remove_file_or_throw(cycle.ok_models_path);
  remove_tree_or_throw(cycle.candidate_dir);
  print_line("cycle closed; the next run starts a new one");
  return 0;
}

int finish_training_cycle(CycleContext& cycle, const CycleStages& stages) {
  const std::optional<RankedCandidate> best = rank_candidates(cycle.candidate_dir, cycle.settings);
  if (!best) {
    return end_unrecorded_cycle(
        cycle,
        "no eligible candidate (none trained, or none with a positive accuracy "
        "above 0 and a negative accuracy above NEGATIVE_ACC_LOWER_BOUND " +
            cycle.settings.at("NEGATIVE_ACC_LOWER_BOUND") + ")");
  }
  Promotion promotion{cycle, stages, *best, StatisticsRow()};
  return promotion.run();
}

}  // namespace kelmo
