// The statistics row that records a cycle in the event database.
#ifndef KELMO_TRAINER_CYCLE_STATISTICS_ROW_H_
#define KELMO_TRAINER_CYCLE_STATISTICS_ROW_H_

#include <cstdint>
#include <string>

namespace kelmo {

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

// What became of a statistics row. A lasting failure is one that the
// same row would meet again on every repeat: a table that is missing or
// of another shape, a corrupt database, one that may not be written. A
// transient one (a busy or full database, an I/O error) may pass. The
// sorting is classify_sqlite's (base/failure_kind.h).
enum class RowOutcome { kWritten, kTransientFailure, kLastingFailure };

// Replaces the cycle's row in the database at `db_path` in one
// transaction, waiting for a busy database a while. Failures are reported
// on standard output.
[[nodiscard]] RowOutcome write_statistics_row(const std::string& db_path, const StatisticsRow& row);

}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_STATISTICS_ROW_H_
