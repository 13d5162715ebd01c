/*
 * Tests write_statistics_row against real SQLite files. One test replaces a row and then writes
 * again while another connection holds the write lock. The other checks that failures to open or
 * execute are printed on standard output and classed as lasting.
 */
#include "cycle/statistics_row.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cycle/testing/statistics_test_support.h"
#include "files/testing/test_support.h"

namespace kelmo {
namespace {

using testing_support::corrupt_table_page;
using testing_support::execute;
using testing_support::file_exists;
using testing_support::kStatisticTable;
using testing_support::statistics_rows;
using testing_support::TempDir;
using testing_support::write_file;

constexpr uint64_t kNow = 1700000000000;

TEST(StatisticsRowTest, ReplacesTheRowOfTheCycleAndWaitsForABusyDatabase) {
  TempDir dir;
  const std::string db_path = dir / "events.db";
  execute(db_path, kStatisticTable);
  // An existing row with another id must come through the replacement untouched.
  execute(db_path, "INSERT INTO statistic_table VALUES (1,5,7,0,0,0,0,0,0)");
  // Every field apart, so that a value in the wrong column shows.
  StatisticsRow row;
  row.statistic_id = 2;
  row.timestamp = kNow;
  row.train_days = 7;
  row.train_amount = 50;
  row.train_pred_correct = 40;
  row.last_val_amount = 48;
  row.last_val_pred_correct = 30;
  row.aod_amount = 9;
  // A negative value checks that the signed field reaches its column as written.
  row.aod_pred_correct = -1;
  EXPECT_EQ(write_statistics_row(db_path, row), RowOutcome::kWritten);
  EXPECT_EQ(statistics_rows(db_path),
            (std::vector<std::string>{"1,5,7,0,0,0,0,0,0",
                                      "2," + std::to_string(kNow) + ",7,50,40,48,30,9,-1"}));

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, so the row's DELETE must wait on the 10-second
  // busy timeout until the thread commits about 300 ms later.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr);
  });
  // Changing only the days shows that the second write replaced row 2 instead of adding one.
  row.train_days = 30;
  const RowOutcome written = write_statistics_row(db_path, row);
  // The thread still uses the writer connection, so it is joined before that connection is closed.
  release.join();
  sqlite3_close(writer);
  EXPECT_EQ(written, RowOutcome::kWritten);
  EXPECT_EQ(statistics_rows(db_path),
            (std::vector<std::string>{"1,5,7,0,0,0,0,0,0",
                                      "2," + std::to_string(kNow) + ",30,50,40,48,30,9,-1"}));
}

TEST(StatisticsRowTest, FailuresAreReportedTellingLastingFromTransientOnes) {
  TempDir dir;
  // Every failure prints a line, and these are checked together after the last write.
  testing::internal::CaptureStdout();
  // A database gone since the cycle read it, a corrupt one and one that is
  // no database stay so on every repeat.
  EXPECT_EQ(write_statistics_row(dir / "absent.db", StatisticsRow()), RowOutcome::kLastingFailure);
  execute(dir / "corrupt.db", kStatisticTable);
  // The table exists, so the failure comes from reading the damaged page, not from the schema.
  corrupt_table_page(dir / "corrupt.db");
  EXPECT_EQ(write_statistics_row(dir / "corrupt.db", StatisticsRow()), RowOutcome::kLastingFailure);
  // 4096 bytes of 'x' carry no SQLite header, so SQLite reports "file is not a database".
  write_file(dir / "not_a_database.db", std::string(4096, 'x'));
  EXPECT_EQ(write_statistics_row(dir / "not_a_database.db", StatisticsRow()),
            RowOutcome::kLastingFailure);
  // Only the columns named in the INSERT are wrong here: the file and schema read fine, yet the
  // table is missing.
  execute(dir / "no_table.db", "CREATE TABLE other (x)");
  EXPECT_EQ(write_statistics_row(dir / "no_table.db", StatisticsRow()),
            RowOutcome::kLastingFailure);
  execute(dir / "other_columns.db", "CREATE TABLE statistic_table (statistic_id, note)");
  EXPECT_EQ(write_statistics_row(dir / "other_columns.db", StatisticsRow()),
            RowOutcome::kLastingFailure);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("statistics row not recorded: cannot open '" + (dir / "absent.db")),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("statistics row not recorded: no such table: statistic_table"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("statistics row not recorded: table statistic_table has no column named"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("statistics row not recorded: file is not a database"), std::string::npos)
      << output;
  // The row opens read-write without the create flag, so a missing database fails instead of being
  // made empty.
  EXPECT_FALSE(file_exists(dir / "absent.db"));
}

}  // namespace
}  // namespace kelmo
