// The end of a training cycle: candidate ranking, model promotion, the
// statistics row, the status record and the success marker.
#ifndef KELMO_TRAINER_CYCLE_PROMOTION_H_
#define KELMO_TRAINER_CYCLE_PROMOTION_H_

#include <cstdint>
#include <optional>
#include <string>

#include "cycle/cycle_stages.h"

namespace kelmo {

// The best scored candidate: its file, positive accuracy and day count.
struct RankedCandidate {
  std::string path;
  float pos_acc = 0.0f;
  int32_t days = 0;
};

// Ranks the scored copies in `candidate_dir` (names "<days>_<correct>_
// <amount>_<neg_acc>"): the highest positive accuracy among those whose
// negative accuracy x 100 exceeds NEGATIVE_ACC_LOWER_BOUND; ties keep the
// file the directory lists first. A file whose ranking fails on a missing
// setting is passed over. Nothing when no file qualifies.
std::optional<RankedCandidate> rank_candidates(const std::string& candidate_dir,
                                               const Settings& settings);

// One row of statistic_table.
struct StatisticsRow {
  int32_t statistic_id = 0;
  uint64_t timestamp = 0;
  int32_t train_days = 0;
  int32_t train_amount = 0;
  int32_t train_pred_correct = 0;
  int32_t last_val_amount = 0;
  int32_t last_val_pred_correct = 0;
  int32_t aod_amount = 0;
  int32_t aod_pred_correct = 0;
};

std::string statistics_delete_sql(int32_t statistic_id);
std::string statistics_insert_sql(const StatisticsRow& row);

// What became of a statistics row. A lasting failure is one that the
// same row would meet again on every repeat: a table that is missing or
// of another shape, a database that may not be written. A transient one
// (a busy or full database, an I/O error) may pass.
enum class RowOutcome { kWritten, kTransientFailure, kLastingFailure };

// Replaces the cycle's row in the database at `db_path` in one
// transaction, waiting for a busy database a while. Failures are reported
// on standard output.
RowOutcome write_statistics_row(const std::string& db_path, const StatisticsRow& row);

// Returns the run's exit status: 1 when the cycle was recorded, 0 or -1
// when it ended without a record.
int finish_training_cycle(CycleContext& cycle, const CycleStages& stages);

}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_PROMOTION_H_
