/*
 * Tests the extraction of sample windows from the event database. Each test either builds an
 * event_table file in a temporary directory with create_database or builds rows in memory with
 * rows_with_timestamps. It then runs extract_event_windows, read_event_rows or write_event_windows
 * and checks the printed lines, the window files under dest_ and the two list files. The
 * ExtractionTest fixture holds every setting the extraction reads except
 * MAX_CURRENT_SAMPLE_AMOUNT, which extract adds per call, and extract always asks for the range 0
 * to 5000. Standard output is captured around each call, so a test whose call throws must still
 * end that capture with GetCapturedStdout before the next one starts.
 */
#include "samples/event_extraction.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

#include <boost/filesystem.hpp>

#include "files/testing/test_support.h"
#include "samples/sample_windows.h"

namespace kelmo {
namespace {

using testing_support::file_exists;
using testing_support::list_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// One row of event_table as texts; ts goes through std::stoll on insert, so it must be a decimal
// integer.
struct Row {
  std::string ts;
  std::string type;
  std::string sensor;
  std::string data;
};

// An ASSERT in this void helper returns from the helper only, not from the calling test; sqlite's
// error text is streamed with the failure.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
}

// Unlike the code under test, sqlite3_open creates the file when it is missing. event_ts is stored
// as INTEGER, so the query's BETWEEN compares numbers, and the text read back is the number's
// decimal form.
void create_database(const std::string& path, const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec(db,
       "CREATE TABLE event_table (event_ts INTEGER, event_type TEXT, sensor_type TEXT, "
       "sensor_data TEXT)");
  for (const Row& row : rows) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO event_table VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    sqlite3_bind_int64(insert, 1, std::stoll(row.ts));
    sqlite3_bind_text(insert, 2, row.type.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, row.sensor.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, row.data.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
  }
  sqlite3_close(db);
}

// `count` readings "base+k,base+k+0.5,-k" for k = 0 .. count-1.
std::string readings(int count, int base) {
  // For example, readings(2, 100) gives "100,100.5,-0\n101,101.5,-1\n".
  std::string data;
  for (int k = 0; k < count; ++k) {
    data += std::to_string(base + k) + "," + std::to_string(base + k) + ".5,-" + std::to_string(k) +
            "\n";
  }
  return data;
}

// An event of one type with both sensors and `count` readings each.
std::vector<Row> event(const std::string& ts, const std::string& type, int count) {
  // Accelerometer "1" starts at 100 and gyroscope "4" at 400, so the two halves of each window
  // line can be told apart.
  return {{ts, type, "1", readings(count, 100)}, {ts, type, "4", readings(count, 400)}};
}

class ExtractionTest : public ::testing::Test {
 protected:
  ExtractionTest() {
    // The code prefixes ROOT_DIR to DB_NAME and to both list names, so the database and the lists
    // all live in dir_.
    settings_.insert("ROOT_DIR", dir_.path());
    settings_.insert("DB_NAME", "events.db");
    settings_.insert("WINDOW_SIZE", "20");
    settings_.insert("FILE_LIST_SQL", "pos_list.txt");
    settings_.insert("FILE_LIST_SQL_EVT2", "evt2_list.txt");
  }

  // The default limit of "100" is above every timestamp count used here, so it never cuts a walk
  // short.
  int32_t extract(const std::vector<Row>& rows, const std::string& max_amount = "100") {
    create_database(dir_ / "events.db", rows);
    Settings settings = settings_;
    settings.insert("MAX_CURRENT_SAMPLE_AMOUNT", max_amount);
    ::testing::internal::CaptureStdout();
    const int32_t result = extract_event_windows(settings, dest_, 0, 5000);
    output_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  TempDir dir_;
  // dest_ ends in "/" so window files go inside chunk3. It depends on dir_, which must stay
  // declared before it because members are initialised in declaration order.
  const std::string dest_ = dir_ / "chunk3/";
  Settings settings_;
  std::string output_;
};

TEST_F(ExtractionTest, EmptyRangeTouchesNothing) {
  write_file(dir_ / "pos_list.txt", "kept 1\n");
  // The only row lies at 9000, outside 0..5000. No row means -1 before any writing, so neither
  // dest_ nor the old list is touched.
  EXPECT_EQ(extract({{"9000", "0", "1", "1,2,3\n"}}), -1);
  EXPECT_EQ(output_,
            "SQL: " + build_event_query(0, 5000) + "\nthere are 0 rows in db between 0 to 5000\n");
  EXPECT_FALSE(file_exists(dest_));
  EXPECT_EQ(read_file(dir_ / "pos_list.txt"), "kept 1\n");
}

TEST_F(ExtractionTest, RowsWithoutReadingsCountZero) {
  write_file(dir_ / "pos_list.txt", "old 1\n");
  // Neither text holds a usable reading, so no timestamp is kept and the count is 0. The range
  // still has two rows, so write_event_windows runs: it creates dest_ and truncates both lists.
  EXPECT_EQ(extract({{"10", "0", "1", "no comma\n"}, {"10", "0", "4", ""}}), 0);
  EXPECT_EQ(output_, "SQL: " + build_event_query(0, 5000) +
                         "\nthere are 2 rows in db between 0 to 5000\nget chunk dest path '" +
                         dest_ + "'\n");
  EXPECT_TRUE(list_files(dest_).empty());
  EXPECT_EQ(read_file(dir_ / "pos_list.txt"), "");
  EXPECT_EQ(read_file(dir_ / "evt2_list.txt"), "");
}

TEST_F(ExtractionTest, WindowsSlideByOneSampleAndStopBeforeLastStart) {
  // 25 readings with WINDOW_SIZE 20 give windows starting at samples 0 to 4. Each name is type,
  // "_", timestamp, "0", then index: "1_98700" to "1_98704".
  std::vector<Row> rows = event("987", "1", 25);
  EXPECT_EQ(extract(rows), 1);
  EXPECT_EQ(list_files(dest_),
            (std::vector<std::string>{"1_98700", "1_98701", "1_98702", "1_98703", "1_98704"}));
  EXPECT_EQ(read_file(dir_ / "pos_list.txt"),
            "1_98700 1\n1_98701 1\n1_98702 1\n1_98703 1\n1_98704 1\n");
  // Window 4 holds samples 4 .. 23; sample 24 is in no window.
  std::string expected;
  // Each window line is the accelerometer's three values followed by the gyroscope's three.
  for (int k = 4; k < 24; ++k) {
    const std::string a = std::to_string(100 + k);
    const std::string g = std::to_string(400 + k);
    expected += a + "," + a + ".5,-" + std::to_string(k) + "," + g + "," + g + ".5,-" +
                std::to_string(k) + "\n";
  }
  EXPECT_EQ(read_file(dest_ + "1_98704"), expected);
}

// A full disk (or anything else that stops a write) must not leave the
// run to train on a part of its windows: the extraction fails, naming the
// file, and no cut window stays behind.
TEST_F(ExtractionTest, AWindowOrListThatCannotBeWrittenStopsTheExtraction) {
  // A directory at window 2's path makes that window's file impossible to open for writing.
  boost::filesystem::create_directories(dest_ + "1_98702");  // in the way of window 2
  try {
    extract(event("987", "1", 25));
    ADD_FAILURE() << "no error";
  } catch (const SampleWriteError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("cannot write window file '" + dest_ + "1_98702'", 0),
              0u)
        << error.what();
  }
  ::testing::internal::GetCapturedStdout();
  boost::filesystem::remove(dest_ + "1_98702");
  boost::filesystem::remove(dir_ / "events.db");

  // Fresh settings point FILE_LIST_SQL into a directory that does not exist. Its open fails with
  // ENOENT, which is kept and only reported after the walk, when the lists are flushed.
  settings_ = Settings();
  settings_.insert("ROOT_DIR", dir_.path());
  settings_.insert("DB_NAME", "events.db");
  settings_.insert("WINDOW_SIZE", "20");
  settings_.insert("FILE_LIST_SQL", "missing_dir/pos_list.txt");
  settings_.insert("FILE_LIST_SQL_EVT2", "evt2_list.txt");
  try {
    extract(event("987", "1", 25));
    ADD_FAILURE() << "no error";
  } catch (const SampleWriteError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot write list file '" +
                                             (dir_ / "missing_dir/pos_list.txt") +
                                             "': No such file or directory");
  }
  ::testing::internal::GetCapturedStdout();
}

// Rows as the database returns them, with the timestamp as any text.
EventRows rows_with_timestamps(const std::vector<std::string>& timestamps, int count) {
  // Runs each row through a real statement on an in-memory database, so read_event_row reads
  // actual columns while the timestamp may be any text. The event type is always "1".
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT ?1, '1', ?2, ?3", -1, &select, nullptr);
  EventRows rows;
  for (const std::string& ts : timestamps) {
    for (const auto& [sensor, base] : {std::make_pair("1", 100), std::make_pair("4", 400)}) {
      sqlite3_reset(select);
      // Binding with the explicit size keeps every byte of the timestamp, including an embedded
      // line break.
      sqlite3_bind_text(select, 1, ts.data(), static_cast<int>(ts.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(select, 2, sensor, -1, SQLITE_STATIC);
      // readings() returns a temporary; SQLITE_TRANSIENT makes sqlite copy the text before it is
      // destroyed.
      sqlite3_bind_text(select, 3, readings(count, base).c_str(), -1, SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(select), SQLITE_ROW);
      read_event_row(select, rows.events, rows.timestamps);
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows;
}

TEST_F(ExtractionTest, AnEventWhoseTimestampCannotNameAFileIsSkipped) {
  // Too long for a file name, a directory separator, a line break: each
  // would fail or garble every later run alike. The usable event is cut.
  const std::string too_long(300, '7');
  // 22 readings give two windows per event; only "987" survives the name check.
  const EventRows rows =
      rows_with_timestamps({"987", too_long, "12/34", std::string("56\n78")}, 22);
  Settings settings = settings_;
  settings.insert("MAX_CURRENT_SAMPLE_AMOUNT", "100");
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(write_event_windows(rows, dest_, settings));
  output_ = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(list_files(dest_).size(), 2u);
  EXPECT_TRUE(file_exists(dest_ + "1_98701"));
  EXPECT_EQ(read_file(dir_ / "pos_list.txt"), "1_98700 1\n1_98701 1\n");
  EXPECT_NE(output_.find("skipped: its timestamp cannot name a window file"), std::string::npos);
}

// The edges of that skip: the longest timestamp whose window names all
// fit in a file name is cut, one character more is skipped. 35 readings
// give windows 0 to 14, so the index is as long as the count.
TEST_F(ExtractionTest, TheLongestTimestampThatNamesAFileIsCutAndOneMoreIsSkipped) {
  // The check counts type, two more characters and the digits of the sample count. 35 readings
  // give a count of "35", two digits like the last index "14", so a timestamp of NAME_MAX - 5
  // characters gives a last name of exactly NAME_MAX.
  const size_t longest = NAME_MAX - std::string("1_0").size() - std::string("14").size();
  const std::string fits(longest, '7');
  const std::string too_long(longest + 1, '8');
  const EventRows rows = rows_with_timestamps({fits, too_long}, 35);
  Settings settings = settings_;
  settings.insert("MAX_CURRENT_SAMPLE_AMOUNT", "100");
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(write_event_windows(rows, dest_, settings));
  output_ = ::testing::internal::GetCapturedStdout();
  const std::string longest_name = "1_" + fits + "014";
  // Guards the arithmetic above, so the file checks below really sit at the limit.
  ASSERT_EQ(longest_name.size(), static_cast<size_t>(NAME_MAX));
  EXPECT_TRUE(file_exists(dest_ + longest_name));
  EXPECT_EQ(list_files(dest_).size(), 15u);
  EXPECT_EQ(output_.find("event '" + fits.substr(0, 40) + "' skipped"), std::string::npos);
  EXPECT_NE(output_.find("event '" + too_long.substr(0, 40) +
                         "' skipped: its timestamp cannot name a window file"),
            std::string::npos);
}

TEST_F(ExtractionTest, NamesCarryEventTypeTimestampAndIndex) {
  // 33 readings give 14 windows, the last with index 12; types 2 and 0 with 21 readings give two
  // windows each.
  std::vector<Row> rows = event("987", "1", 33);
  for (const Row& row : event("987", "2", 21)) rows.push_back(row);
  for (const Row& row : event("987", "0", 21)) rows.push_back(row);
  EXPECT_EQ(extract(rows), 1);
  EXPECT_TRUE(file_exists(dest_ + "1_987012"));
  // Both events come from the same readings, so their first windows hold equal text.
  EXPECT_EQ(read_file(dest_ + "0_98700"), read_file(dest_ + "2_98700"));
  EXPECT_EQ(read_file(dir_ / "evt2_list.txt"), "2_98700 1\n");
  const std::string positives = read_file(dir_ / "pos_list.txt");
  // Types are walked in the order "0", "1", "2", so type 0's entries start the positive list,
  // while type 2 goes only to the other list.
  EXPECT_EQ(positives.substr(0, 20), "0_98700 1\n1_98700 1\n");
  EXPECT_NE(positives.find("\n1_987012 1\n"), std::string::npos);
}

// Names are appended to the destination as it is given: without a
// closing "/", the files go beside the directory, their names starting
// with its last part, and the list names them without the given path.
TEST_F(ExtractionTest, NamesAreAppendedToTheDestinationAsGiven) {
  create_database(dir_ / "events.db", event("987", "1", 21));
  Settings settings = settings_;
  settings.insert("MAX_CURRENT_SAMPLE_AMOUNT", "100");
  // No closing "/": window names are glued onto "chunk5". The list still gets the name without the
  // first dest_dir.size() characters.
  const std::string bare = dir_ / "chunk5";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(extract_event_windows(settings, bare, 0, 5000), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(list_files(bare).empty());
  EXPECT_TRUE(file_exists(dir_ / "chunk51_98700"));
  EXPECT_EQ(read_file(dir_ / "pos_list.txt"), "1_98700 1\n");
}

TEST_F(ExtractionTest, WindowSizeEqualToReadingsGivesNoWindowButCounts) {
  // 20 readings equal the window size, so that event cuts no window. Event 200 lacks a gyroscope
  // and event 300 has sensors of different lengths. All three still hold usable readings, so the
  // count is 3.
  std::vector<Row> rows = event("100", "0", 20);
  rows.push_back({"200", "0", "1", readings(21, 0)});  // accelerometer only
  for (const Row& row : event("300", "0", 21)) rows.push_back(row);
  // Replaces event 300's gyroscope row, the last one pushed.
  rows[rows.size() - 1].data = readings(22, 0);  // sensors of different lengths
  EXPECT_EQ(extract(rows), 3);
  EXPECT_TRUE(list_files(dest_).empty());
}

TEST_F(ExtractionTest, OldestTimestampsByTextOrderUpToLimit) {
  std::vector<Row> rows;
  // Timestamps are walked in text order. With limit "0" the walk stops after the first one, since
  // done becomes 1 > 0; with "5" it stops after the sixth.
  for (const char* ts : {"999", "1000", "1001", "1002", "1003", "1004", "1005", "1006"}) {
    for (const Row& row : event(ts, "0", 21)) rows.push_back(row);
  }
  // "1000" sorts before "999" as text, so it is the oldest.
  EXPECT_EQ(extract(rows, "0"), 8);
  EXPECT_EQ(list_files(dest_), std::vector<std::string>{"0_100000"});

  // create_database's CREATE TABLE would fail on the old file, so both are removed first.
  boost::filesystem::remove_all(dest_);
  boost::filesystem::remove(dir_ / "events.db");
  EXPECT_EQ(extract(rows, "5"), 8);
  EXPECT_EQ(list_files(dest_), (std::vector<std::string>{"0_100000", "0_100100", "0_100200",
                                                         "0_100300", "0_100400", "0_100500"}));
}

TEST_F(ExtractionTest, ReadingLinesOfOddShapes) {
  // Line 0 has four values, line 1 two, line 2 no comma; the text does not
  // end in "\n", so its last reading is lost.
  const std::string accel = "1,2,3,4\n5,6\nbad\n" + readings(19, 0) + "7,8,9";
  const std::string gyro = readings(22, 50) + "7,8,9";
  EXPECT_EQ(extract({{"42", "0", "1", accel}, {"42", "0", "4", gyro}}), 1);
  EXPECT_EQ(list_files(dest_), (std::vector<std::string>{"0_4200", "0_4201"}));
  const std::string window = read_file(dest_ + "0_4200");
  // Keeps the first three lines of the window: the nested finds locate the third line break.
  EXPECT_EQ(window.substr(0, window.find('\n', window.find('\n', window.find('\n') + 1) + 1) + 1),
            "1,2,3,50,50.5,-0\n5,6,,51,51.5,-1\n,,,52,52.5,-2\n");
}

TEST_F(ExtractionTest, QueryTakesBothBoundsAsUnsignedAndInclusive) {
  // 9223372036854775807 is the largest INTEGER sqlite stores; with to_ms UINT64_MAX it must still
  // be inside the range, while 999 falls below from_ms.
  create_database(dir_ / "events.db", {{"999", "0", "1", "1,1,1\n"},
                                       {"1000", "0", "1", "2,2,2\n"},
                                       {"9223372036854775807", "0", "1", "3,3,3\n"}});
  ::testing::internal::CaptureStdout();
  // std::to_string prints UINT64_MAX as unsigned text in the query.
  const EventRows rows = read_event_rows(dir_ / "events.db", 1000, UINT64_MAX);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rows.row_count, 2u);
  EXPECT_EQ(rows.timestamps, (std::set<std::string>{"1000", "9223372036854775807"}));
}

TEST_F(ExtractionTest, FirstRowOfAKeyWinsAndTheQueryReturnsTheNewestFirst) {
  // The log is indexed by time, so rows of one time come newest first.
  create_database(dir_ / "events.db", {{"7", "0", "1", "1,1,1\n"}, {"7", "0", "1", "2,2,2\n"}});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "events.db").c_str(), &db), SQLITE_OK);
  exec(db, "CREATE INDEX event_time ON event_table (event_ts)");
  sqlite3_close(db);
  ::testing::internal::CaptureStdout();
  const EventRows rows = read_event_rows(dir_ / "events.db", 0, 5000);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(rows.row_count, 2u);
  ASSERT_EQ(rows.events.size(), 1u);
  // The first value of the row that was kept.
  EXPECT_EQ(rows.events.begin()->second[0], "2");
  EXPECT_EQ(rows.timestamps, std::set<std::string>{"7"});
}

TEST_F(ExtractionTest, UnusableDatabaseIsAnError) {
  Settings settings = settings_;
  settings.insert("MAX_CURRENT_SAMPLE_AMOUNT", "1");
  ::testing::internal::CaptureStdout();
  // No events.db exists yet. The open is read-write without create, so it fails and leaves no file
  // behind.
  EXPECT_THROW(static_cast<void>(extract_event_windows(settings, dest_, 0, 1)), EventDatabaseError);
  // Opening does not leave an empty database behind for the next run.
  EXPECT_FALSE(file_exists(dir_ / "events.db"));

  // An empty file opens as an empty database, so the failure moves to preparing the query.
  write_file(dir_ / "events.db", "");
  try {
    static_cast<void>(extract_event_windows(settings, dest_, 0, 1));
    FAIL() << "a database without event_table was read";
  } catch (const EventDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot query event database '" + dir_ / "events.db" +
                                             "': no such table: event_table");
  }
  ::testing::internal::GetCapturedStdout();
  // Both failures come before write_event_windows, so dest_ is never created.
  EXPECT_FALSE(file_exists(dest_));
}

TEST_F(ExtractionTest, WaitsForWriterHoldingDatabase) {
  create_database(dir_ / "events.db", event("42", "0", 21));
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "events.db").c_str(), &writer), SQLITE_OK);
  // The exclusive transaction holds the database, so the reader's first steps get SQLITE_BUSY
  // until COMMIT.
  exec(writer, "BEGIN EXCLUSIVE");
  // The thread uses the writer's connection and is joined before that connection is closed. Its
  // 300 ms is well within the reader's 10 s busy timeout.
  std::thread release([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  });
  ::testing::internal::CaptureStdout();
  const EventRows rows = read_event_rows(dir_ / "events.db", 0, 100);
  ::testing::internal::GetCapturedStdout();
  release.join();
  sqlite3_close(writer);
  EXPECT_EQ(rows.row_count, 2u);
}

}  // namespace
}  // namespace kelmo
