// Turning the device's logged motion events into positive sample windows.
#ifndef KELMO_TRAINER_SAMPLES_EVENT_EXTRACTION_H_
#define KELMO_TRAINER_SAMPLES_EVENT_EXTRACTION_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "base/settings.h"
#include "samples/value_list.h"

struct sqlite3_stmt;

namespace kelmo {

// The event database could not be opened or queried. The rows of a range
// are then unknown, so no count is given for it.
class EventDatabaseError : public Error {
 public:
  using Error::Error;
};

// Identifies the readings of one row: event type, event timestamp and
// sensor type, all as the database's texts.
struct EventKey {
  std::string event_type;
  std::string event_ts;
  std::string sensor_type;

  bool operator==(const EventKey& other) const {
    return event_ts == other.event_ts && event_type == other.event_type &&
           sensor_type == other.sensor_type;
  }
};

struct EventKeyHash {
  size_t operator()(const EventKey& key) const;
};

using EventMap = std::unordered_map<EventKey, ValueList, EventKeyHash>;

// All rows of one time range, held as text.
struct EventRows {
  EventMap events;
  // Timestamps with at least one usable reading, in byte-wise text order.
  std::set<std::string> timestamps;
  uint64_t row_count = 0;
  // Bytes of column text read, for measuring the extraction.
  uint64_t text_bytes = 0;
};

std::string build_event_query(uint64_t from_ms, uint64_t to_ms);

// Adds the statement's current row to `events` (unless its key is there
// already) and its timestamp to `timestamps` when a reading holds a comma.
// Returns the number of bytes of column text read.
uint64_t read_event_row(sqlite3_stmt* statement, EventMap& events,
                        std::set<std::string>& timestamps);

// Reads every row of [from_ms, to_ms] from the database at `db_path`,
// printing the query first. Throws EventDatabaseError when the database
// cannot be opened or the query cannot be run to its end.
EventRows read_event_rows(const std::string& db_path, uint64_t from_ms, uint64_t to_ms);

// Writes the windows of the oldest MAX_CURRENT_SAMPLE_AMOUNT + 1 events of
// `rows` into `dest_dir` (created if missing) and lists them in the
// positive list and the event-type-2 list, both rewritten.
void write_event_windows(const EventRows& rows, const std::string& dest_dir,
                         const Settings& settings);

// One extraction with the given settings: the number of usable events in
// the range, or -1 when the range holds no row.
[[nodiscard]] int32_t extract_event_windows(const Settings& settings, const std::string& dest_dir,
                                            uint64_t from_ms, uint64_t to_ms);

// One extraction with the device's settings, read afresh.
[[nodiscard]] int32_t extract_event_windows(const std::string& dest_dir, uint64_t from_ms,
                                            uint64_t to_ms);

}  // namespace kelmo

#endif  // KELMO_TRAINER_SAMPLES_EVENT_EXTRACTION_H_
