#include "cycle/statistics_row.h"

#include <sqlite3.h>

#include <memory>
#include <sstream>

#include "base/console.h"
#include "base/failure_kind.h"

namespace kelmo {
namespace {

// How long the row waits for a writer that holds the database.
constexpr int kBusyTimeoutMs = 10000;

std::string statistics_delete_sql(int32_t statistic_id) {
  return "DELETE FROM statistic_table WHERE statistic_id = " + std::to_string(statistic_id);
}

std::string statistics_insert_sql(const StatisticsRow& row) {
  std::ostringstream sql;
  sql << "INSERT INTO statistic_table (statistic_id, timestamp, train_days, train_amount, "
         "train_pred_correct, last_val_amount, last_val_pred_correct, aod_amount, "
         "aod_pred_correct) VALUES ("
      << row.statistic_id << "," << row.timestamp << "," << row.train_days << ","
      << row.train_amount << "," << row.train_pred_correct << "," << row.last_val_amount << ","
      << row.last_val_pred_correct << "," << row.aod_amount << "," << row.aod_pred_correct << ");";
  return sql.str();
}

// Whether a failed open or statement would fail the same way on every
// repeat (a missing table, a corrupt file) or may pass (a busy or full
// database).
RowOutcome classify_failure(int result) {
  return classify_sqlite(result) == FailureKind::kLasting ? RowOutcome::kLastingFailure
                                                          : RowOutcome::kTransientFailure;
}

}  // namespace

RowOutcome write_statistics_row(const std::string& db_path, const StatisticsRow& row) {
  sqlite3* raw = nullptr;
  // The event database exists (the cycle read it); an empty one is never
  // made in its place.
  const int opened = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  if (opened != SQLITE_OK) {
    print_line("statistics row not recorded: cannot open '" + db_path +
               "': " + (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    return classify_failure(opened);
  }
  sqlite3_extended_result_codes(db.get(), 1);
  // The device's event logger may be writing at the same moment.
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  const std::string statements[] = {"BEGIN TRANSACTION;", statistics_delete_sql(row.statistic_id),
                                    statistics_insert_sql(row), "END TRANSACTION;"};
  for (const std::string& statement : statements) {
    const int result = sqlite3_exec(db.get(), statement.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
      print_line("statistics row not recorded: " + std::string(sqlite3_errmsg(db.get())));
      if (sqlite3_get_autocommit(db.get()) == 0) {
        sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
      }
      return classify_failure(result);
    }
  }
  return RowOutcome::kWritten;
}

}  // namespace kelmo
