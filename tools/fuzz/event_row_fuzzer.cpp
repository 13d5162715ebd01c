// One event as the database could hold it: an accelerometer row and a
// gyroscope row read through read_event_row (sensor_data split into
// readings and values), then cut into window files by write_event_windows.
//
// Input: byte 0 is the window size (0 to 47), byte 1 selects how the
// columns are bound (see kFlag*), the rest is the accelerometer's
// sensor_data, "#", the gyroscope's, "#" and the event timestamp text.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "fuzz_support.h"
#include "samples/event_extraction.h"

namespace {

constexpr uint8_t kFlagAccelNull = 1;
constexpr uint8_t kFlagGyroNull = 2;
constexpr uint8_t kFlagBlob = 4;       // sensor_data bound as a blob, not text
constexpr uint8_t kFlagIntegerTs = 8;  // event_ts bound as an integer
constexpr int kEventTypeShift = 4;     // bits 4-5: event type 0, 1, 2 or 3

sqlite3_stmt* row_statement() {
  static sqlite3_stmt* statement = [] {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) kelmo_fuzz::fail("cannot open SQLite");
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT ?1, ?2, ?3, ?4", -1, &prepared, nullptr) != SQLITE_OK) {
      kelmo_fuzz::fail("cannot prepare the row statement");
    }
    return prepared;  // kept for the whole run
  }();
  return statement;
}

void bind_text(sqlite3_stmt* statement, int index, std::string_view text, bool blob) {
  const int size = static_cast<int>(text.size());
  if (blob) {
    sqlite3_bind_blob(statement, index, text.data(), size, SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_text(statement, index, text.data(), size, SQLITE_TRANSIENT);
  }
}

void read_row(kelmo::EventRows& rows, std::string_view ts, bool integer_ts,
              std::string_view event_type, const char* sensor_type, std::string_view sensor_data,
              bool null_data, bool blob) {
  sqlite3_stmt* statement = row_statement();
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (integer_ts) {
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(std::hash<std::string_view>()(ts)));
  } else {
    bind_text(statement, 1, ts, false);
  }
  bind_text(statement, 2, event_type, false);
  bind_text(statement, 3, sensor_type, false);
  if (!null_data) bind_text(statement, 4, sensor_data, blob);
  if (sqlite3_step(statement) != SQLITE_ROW) kelmo_fuzz::fail("the row statement gave no row");
  rows.text_bytes += kelmo::read_event_row(statement, rows.events, rows.timestamps);
  ++rows.row_count;
}

size_t count_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<size_t>(
      std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

bool has_comma_reading(std::string_view data) {
  // Readings are the pieces before each "\n"; one of them must hold ",".
  const size_t last_newline = data.rfind('\n');
  return last_newline != std::string_view::npos &&
         data.substr(0, last_newline).find(',') != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelmo_fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t window = data[0] % 48;
  const uint8_t flags = data[1];
  const std::vector<std::string_view> parts =
      kelmo_fuzz::split_input(kelmo_fuzz::as_view(data + 2, size - 2), "#", 3);
  const std::string_view accel = parts[0];
  const std::string_view gyro = parts.size() > 1 ? parts[1] : std::string_view();
  const std::string_view ts = parts.size() > 2 ? parts[2] : std::string_view("1700000000000");
  const std::string event_type(1, static_cast<char>('0' + ((flags >> kEventTypeShift) & 3)));
  const bool blob = (flags & kFlagBlob) != 0;
  const bool integer_ts = (flags & kFlagIntegerTs) != 0;

  kelmo::EventRows rows;
  read_row(rows, ts, integer_ts, event_type, "1", accel, flags & kFlagAccelNull, blob);
  read_row(rows, ts, integer_ts, event_type, "4", gyro, flags & kFlagGyroNull, blob);

  const std::string& root = kelmo_fuzz::scratch_dir();
  kelmo::Settings settings;
  settings.insert("ROOT_DIR", root);
  settings.insert("WINDOW_SIZE", std::to_string(window));
  settings.insert("MAX_CURRENT_SAMPLE_AMOUNT", "3");
  settings.insert("FILE_LIST_SQL", "file_list_sql.txt");
  settings.insert("FILE_LIST_SQL_EVT2", "file_list_sql_evt2.txt");
  const std::string dest_dir = root + "chunk/";
  kelmo::write_event_windows(rows, dest_dir, settings);

  // With a text timestamp that makes a plain file name and list line, the
  // expected windows follow from the input alone.
  if (integer_ts || ts.size() > 200 ||
      ts.find_first_of(std::string_view("/\n\0", 3)) != std::string_view::npos) {
    return 0;
  }
  const std::string_view accel_data = (flags & kFlagAccelNull) ? std::string_view() : accel;
  const std::string_view gyro_data = (flags & kFlagGyroNull) ? std::string_view() : gyro;
  const bool usable = has_comma_reading(accel_data) || has_comma_reading(gyro_data);
  if (rows.timestamps.size() != (usable ? 1u : 0u)) {
    kelmo_fuzz::fail("event: a timestamp with readings is not counted once");
  }
  const auto readings = [](std::string_view text) {
    return static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
  };
  const int32_t n = readings(gyro_data);
  const bool cut =
      usable && event_type != "3" && readings(accel_data) == n && window >= 1 && n > window;
  const size_t windows = cut ? static_cast<size_t>(n - window) : 0;
  const std::string list =
      root + (event_type == "2" ? "file_list_sql_evt2.txt" : "file_list_sql.txt");
  if (count_lines(list) != windows) kelmo_fuzz::fail("event: the list does not name every window");
  const std::string prefix = dest_dir + event_type + "_" + std::string(ts) + "0";
  for (size_t j = 0; j < windows; ++j) {
    if (count_lines(prefix + std::to_string(j)) != static_cast<size_t>(window)) {
      kelmo_fuzz::fail("event: a window file does not hold the window's samples");
    }
  }
  return 0;
}
