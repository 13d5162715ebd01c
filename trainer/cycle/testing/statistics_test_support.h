// The event database's statistics table, for the tests of the cycle's end.
#ifndef KELMO_TRAINER_CYCLE_TESTING_STATISTICS_TEST_SUPPORT_H_
#define KELMO_TRAINER_CYCLE_TESTING_STATISTICS_TEST_SUPPORT_H_

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kelmo {
namespace testing_support {

inline void execute(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The rows of statistic_table, each as "v1,v2,...".
inline std::vector<std::string> statistics_rows(const std::string& db_path) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM statistic_table ORDER BY statistic_id", -1, &statement,
                     nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i > 0) row += ",";
      row += reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Overwrites the page header of the table's root page (page 2, after the
// schema page of 4096 bytes), so that SQLite reports the file malformed.
inline void corrupt_table_page(const std::string& db_path) {
  std::fstream file(db_path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(4096);
  file.write(std::string(16, '\xff').data(), 16);
  ASSERT_TRUE(file.good());
}

constexpr char kStatisticTable[] =
    "CREATE TABLE statistic_table (statistic_id INTEGER PRIMARY KEY, timestamp INTEGER, "
    "train_days INTEGER, train_amount INTEGER, train_pred_correct INTEGER, last_val_amount "
    "INTEGER, last_val_pred_correct INTEGER, aod_amount INTEGER, aod_pred_correct INTEGER)";

}  // namespace testing_support
}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_TESTING_STATISTICS_TEST_SUPPORT_H_
