/*
 * Tests the status file format and its reading and writing: the exact output text, a write-read
 * round trip, lenient parsing of hand-edited files, and the missing-file and failed-write cases.
 */
#include "base/status_record.h"

#include <gtest/gtest.h>

#include <limits>

#include "files/testing/test_support.h"

namespace kelmo {
namespace {

using testing_support::list_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Every field gets a different value, so a key mapped to the wrong member shows up. Some values
// test limits: one above 32 bits, a negative day count and the largest uint64_t.
StatusRecord sample_record() {
  StatusRecord record;
  record.begin_time_for_training = 1;
  record.end_time_for_training = 1700000000000;
  record.begin_time_for_val = 3;
  record.end_time_for_val = 4;
  record.progress = 1;
  record.num_days = -6;
  record.stop_training_flag = 7;
  record.ignore_db_from_time = 8;
  record.ignore_db_to_time = 9;
  record.current_cycle = 10;
  record.did_not_improve_significantly_times = 11;
  record.last_start_daily_val_timestamp = std::numeric_limits<uint64_t>::max();
  record.db_creation_time = 13;
  return record;
}

TEST(StatusRecordTest, WritesThirteenLinesInWriterOrder) {
  EXPECT_EQ(format_status(sample_record()),
            "BEGIN_TIME_FOR_TRAINING 1\n"
            "END_TIME_FOR_TRAINING 1700000000000\n"
            "BEGIN_TIME_FOR_VAL 3\n"
            "PROGRESS 1\n"
            "END_TIME_FOR_VAL 4\n"
            "NUM_DAYS -6\n"
            "STOP_TRAINING_FLAG 7\n"
            "IGNORE_DB_FROM_TIME 8\n"
            "IGNORE_DB_TO_TIME 9\n"
            "CURRENT_CYCLE 10\n"
            "DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES 11\n"
            "LAST_START_DAILY_VAL_TIMESTAMP 18446744073709551615\n"
            "DB_CREATION_TIME 13\n");
}

TEST(StatusRecordTest, RoundTripKeepsEveryField) {
  TempDir dir;
  ASSERT_TRUE(write_status(dir / "status", sample_record()));
  EXPECT_EQ(read_status(dir / "status"), sample_record());
  // Only the record is left in the directory.
  EXPECT_EQ(list_files(dir.path()), std::vector<std::string>{"status"});
}

TEST(StatusRecordTest, ReadsLinesInAnyOrderAndLastLineWins) {
  TempDir dir;
  write_file(dir / "status",
             "CURRENT_CYCLE 4\r\n"
             "  UNKNOWN_KEY 5\n"
             "PROGRESS\n"
             "END_TIME_FOR_VAL 0x10\n"
             "BEGIN_TIME_FOR_VAL 010\n"
             "NUM_DAYS abc\n"
             "CURRENT_CYCLE 2\n"
             "DB_CREATION_TIME 18446744073709551615");
  // Traced: CURRENT_CYCLE is 4 and then 2, so it ends as 2. "0x10" is 16 and "010" is octal 8.
  // "abc" gives NUM_DAYS 0. The unknown key and the PROGRESS line with no value set nothing, and
  // the largest uint64_t reads back exactly.
  StatusRecord expected;
  expected.current_cycle = 2;
  expected.end_time_for_val = 16;
  expected.begin_time_for_val = 8;
  expected.db_creation_time = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(read_status(dir / "status"), expected);
}

TEST(StatusRecordTest, MissingFileAndStopFlagOnly) {
  TempDir dir;
  EXPECT_EQ(read_status(dir / "absent"), StatusRecord());
  write_file(dir / "status", "STOP_TRAINING_FLAG 1\n");
  StatusRecord stopped;
  stopped.stop_training_flag = 1;
  EXPECT_EQ(read_status(dir / "status"), stopped);
}

TEST(StatusRecordTest, ReplacesLongerRecordWhole) {
  TempDir dir;
  // A 4096-byte file shrinks to the short record text, so no tail of the old contents is left
  // after the replace.
  write_file(dir / "status", std::string(4096, 'x'));
  ASSERT_TRUE(write_status(dir / "status", StatusRecord()));
  EXPECT_EQ(read_file(dir / "status"), format_status(StatusRecord()));
}

TEST(StatusRecordTest, FailedWriteReportsFalse) {
  TempDir dir;
  // The missing directory makes the write fail, which is reported as false, not thrown.
  EXPECT_FALSE(write_status(dir / "no-such-dir/status", sample_record()));
}

}  // namespace
}  // namespace kelmo
