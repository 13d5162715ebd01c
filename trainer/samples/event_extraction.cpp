#include "samples/event_extraction.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/error.h"
#include "base/file_util.h"
#include "samples/sample_windows.h"

namespace kelmo {
namespace {

// How long a reader waits for a writer that holds the database.
constexpr int kBusyTimeoutMs = 10000;

constexpr const char* kEventTypes[] = {"0", "1", "2"};
constexpr char kAccelerometer[] = "1";
constexpr char kGyroscope[] = "4";

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

[[noreturn]] void fail(const std::string& what, const std::string& db_path, sqlite3* db) {
  throw EventDatabaseError(what + " event database '" + db_path +
                           "': " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

// Opens an existing database only: a missing file is an error, not a new
// empty database that later runs would take for the event log.
Database open_event_database(const std::string& db_path) {
  sqlite3* raw = nullptr;
  const int result = sqlite3_open_v2(db_path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Database db(raw);
  if (result != SQLITE_OK) fail("cannot open", db_path, db.get());
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  return db;
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  const int bytes = sqlite3_column_bytes(statement, column);
  if (text == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes));
}

const ValueList* find_values(const EventMap& events, EventKey& key, const char* sensor_type) {
  key.sensor_type = sensor_type;
  const auto it = events.find(key);
  return it == events.end() ? nullptr : &it->second;
}

}  // namespace

size_t EventKeyHash::operator()(const EventKey& key) const {
  const std::hash<std::string> hash;
  size_t seed = hash(key.event_ts);
  seed ^= hash(key.event_type) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  seed ^= hash(key.sensor_type) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

std::string build_event_query(uint64_t from_ms, uint64_t to_ms) {
  return "SELECT event_ts, event_type, sensor_type, sensor_data FROM event_table WHERE "
         "event_ts BETWEEN " +
         std::to_string(from_ms) + " AND " + std::to_string(to_ms) + " ORDER BY event_ts DESC";
}

uint64_t read_event_row(sqlite3_stmt* statement, EventMap& events,
                        std::set<std::string>& timestamps) {
  std::string columns[4];
  uint64_t bytes = 0;
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    std::string text = column_text(statement, i);
    bytes += text.size();
    if (i < 4) columns[i] = std::move(text);
  }
  ValueList values;
  if (values.parse(std::move(columns[3]))) timestamps.insert(columns[0]);
  events.try_emplace(EventKey{std::move(columns[1]), std::move(columns[0]), std::move(columns[2])},
                     std::move(values));
  return bytes;
}

EventRows read_event_rows(const std::string& db_path, uint64_t from_ms, uint64_t to_ms) {
  const Database db = open_event_database(db_path);
  const std::string query = build_event_query(from_ms, to_ms);
  print_line("SQL: " + query);

  sqlite3_stmt* raw = nullptr;
  const int prepared =
      sqlite3_prepare_v2(db.get(), query.c_str(), static_cast<int>(query.size()), &raw, nullptr);
  const Statement statement(raw);
  if (prepared != SQLITE_OK) fail("cannot query", db_path, db.get());

  EventRows rows;
  int step;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    rows.text_bytes += read_event_row(statement.get(), rows.events, rows.timestamps);
    ++rows.row_count;
  }
  // Stopping early would silently drop the rest of the range.
  if (step != SQLITE_DONE) fail("cannot read", db_path, db.get());
  return rows;
}

void write_event_windows(const EventRows& rows, const std::string& dest_dir,
                         const Settings& settings) {
  print_line("get chunk dest path '" + dest_dir + "'");
  make_directory_or_throw(dest_dir);

  const int32_t window_size = settings.integer("WINDOW_SIZE");
  const std::string& root = settings.at("ROOT_DIR");
  const std::string positive_path = root + settings.at("FILE_LIST_SQL");
  const std::string evt2_path = root + settings.at("FILE_LIST_SQL_EVT2");
  std::ofstream positive_list(positive_path, std::ios::trunc);
  int positive_error = positive_list.is_open() ? 0 : errno;
  std::ofstream evt2_list(evt2_path, std::ios::trunc);
  int evt2_error = evt2_list.is_open() ? 0 : errno;
  const int32_t dest_dir_length = static_cast<int32_t>(dest_dir.size());
  // Window files are made inside the directory, whose path is resolved
  // once. Names are appended to the directory's path as it is given, so
  // only a path that ends with "/" names the directory the files go in.
  const bool ends_with_slash = !dest_dir.empty() && dest_dir.back() == '/';
  const UniqueFd dest(ends_with_slash ? ::open(dest_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)
                                      : -1);
  const int dest_fd = dest.get() >= 0 ? dest.get() : AT_FDCWD;

  int32_t done = 0;
  EventKey key;
  for (const std::string& ts : rows.timestamps) {
    key.event_ts = ts;
    for (const char* event_type : kEventTypes) {
      // An event type without both sensors, or with lists of different
      // lengths, cannot be cut; the walk goes on.
      key.event_type = event_type;
      const ValueList* accel = find_values(rows.events, key, kAccelerometer);
      const ValueList* gyro = find_values(rows.events, key, kGyroscope);
      if (accel == nullptr || gyro == nullptr || accel->size() != gyro->size()) continue;
      const int32_t sample_count = static_cast<int32_t>(gyro->size() / 3);
      // The timestamp is text from the database and becomes part of the
      // window names. One that cannot form a file name, or would break a
      // list line, fails the same way on every run: that event is skipped.
      const size_t name_length =
          std::strlen(event_type) + ts.size() + 2 + std::to_string(sample_count).size();
      if (name_length > NAME_MAX ||
          ts.find_first_of(std::string("/\n\0", 3)) != std::string::npos) {
        print_line("event '" + ts.substr(0, 40) +
                   "' skipped: its timestamp cannot name a window file");
        continue;
      }
      const std::string prefix = dest_dir + event_type + "_" + ts + "0";
      const bool evt2 = event_type[0] == '2';
      std::ofstream& list = evt2 ? evt2_list : positive_list;
      // The errno of the list's first failed write, for its message.
      errno = 0;
      write_sample_windows(prefix, *accel, *gyro, window_size, sample_count, list, dest_dir_length,
                           dest_fd);
      int& list_error = evt2 ? evt2_error : positive_error;
      if (!list && list_error == 0) list_error = errno != 0 ? errno : EIO;
    }
    ++done;
    if (done > settings.integer("MAX_CURRENT_SAMPLE_AMOUNT")) break;
  }
  // A list cut short by a full disk would train on a part of the windows.
  const struct {
    std::ofstream* stream;
    const std::string* path;
    int* error;
  } lists[] = {{&positive_list, &positive_path, &positive_error},
               {&evt2_list, &evt2_path, &evt2_error}};
  for (const auto& list : lists) {
    errno = 0;
    list.stream->flush();
    if (!*list.stream && *list.error == 0) *list.error = errno != 0 ? errno : EIO;
    if (!*list.stream) {
      throw SampleWriteError(errno_message("cannot write list file", *list.path, *list.error));
    }
  }
}

int32_t extract_event_windows(const Settings& settings, const std::string& dest_dir,
                              uint64_t from_ms, uint64_t to_ms) {
  const std::string db_path = settings.at("ROOT_DIR") + settings.at("DB_NAME");
  const EventRows rows = read_event_rows(db_path, from_ms, to_ms);
  print_line("there are " + std::to_string(rows.row_count) + " rows in db between " +
             std::to_string(from_ms) + " to " + std::to_string(to_ms));
  if (rows.row_count == 0) return -1;
  write_event_windows(rows, dest_dir, settings);
  return static_cast<int32_t>(rows.timestamps.size());
}

int32_t extract_event_windows(const std::string& dest_dir, uint64_t from_ms, uint64_t to_ms) {
  return extract_event_windows(load_settings(), dest_dir, from_ms, to_ms);
}

}  // namespace kelmo
