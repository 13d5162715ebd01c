/*
 * Reads, writes and compares the status record through one table, kFields, that pairs each file
 * key with a pointer to its member in StatusRecord. Parsing, formatting and equality all walk that
 * table. A field added to the struct therefore takes part in none of them until it gets a row, and
 * the row's position fixes its line in the written file.
 */
#include "base/status_record.h"

#include <cstdlib>
#include <sstream>

#include "base/file_util.h"
#include "files/atomic_file.h"

namespace kelmo {
namespace {

// One field of the file: its key and where it lives in the record. Listed
// in the writer's order, which puts PROGRESS before END_TIME_FOR_VAL.
struct Field {
  // Exactly one of wide and narrow is set in each row; that choice picks a 64-bit unsigned or
  // 32-bit signed member and decides how its value is parsed.
  const char* key;
  uint64_t StatusRecord::*wide;
  int32_t StatusRecord::*narrow;
};

constexpr Field kFields[] = {
    {"BEGIN_TIME_FOR_TRAINING", &StatusRecord::begin_time_for_training, nullptr},
    {"END_TIME_FOR_TRAINING", &StatusRecord::end_time_for_training, nullptr},
    {"BEGIN_TIME_FOR_VAL", &StatusRecord::begin_time_for_val, nullptr},
    {"PROGRESS", nullptr, &StatusRecord::progress},
    {"END_TIME_FOR_VAL", &StatusRecord::end_time_for_val, nullptr},
    {"NUM_DAYS", nullptr, &StatusRecord::num_days},
    {"STOP_TRAINING_FLAG", nullptr, &StatusRecord::stop_training_flag},
    {"IGNORE_DB_FROM_TIME", &StatusRecord::ignore_db_from_time, nullptr},
    {"IGNORE_DB_TO_TIME", &StatusRecord::ignore_db_to_time, nullptr},
    {"CURRENT_CYCLE", nullptr, &StatusRecord::current_cycle},
    {"DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES", nullptr,
     &StatusRecord::did_not_improve_significantly_times},
    {"LAST_START_DAILY_VAL_TIMESTAMP", &StatusRecord::last_start_daily_val_timestamp, nullptr},
    {"DB_CREATION_TIME", &StatusRecord::db_creation_time, nullptr},
};

// A key that matches no row is ignored. A value that does not start with digits stores 0, because
// strtoull and atoi return 0 then.
void store_field(StatusRecord& record, const std::string& key, const std::string& value) {
  for (const Field& field : kFields) {
    if (key != field.key) continue;
    if (field.wide != nullptr) {
      // Base 0 accepts the "0x" and leading-"0" forms a hand-edited file may hold.
      record.*field.wide = std::strtoull(value.c_str(), nullptr, 0);
    } else {
      // atoi keeps a sign, so NUM_DAYS can hold -6.
      record.*field.narrow = std::atoi(value.c_str());
    }
    return;
  }
}

}  // namespace

bool StatusRecord::operator==(const StatusRecord& other) const {
  for (const Field& field : kFields) {
    if (field.wide != nullptr ? this->*field.wide != other.*field.wide
                              : this->*field.narrow != other.*field.narrow) {
      return false;
    }
  }
  return true;
}

StatusRecord read_status(const std::string& path) {
  StatusRecord record;
  // Each key/value line overwrites its field, so a repeated key ends with its last value.
  for_each_key_value_line(path, [&record](const std::string& key, const std::string& value) {
    store_field(record, key, value);
  });
  return record;
}

std::string format_status(const StatusRecord& record) {
  std::ostringstream text;
  for (const Field& field : kFields) {
    text << field.key << ' ';
    if (field.wide != nullptr) {
      text << record.*field.wide;
    } else {
      text << record.*field.narrow;
    }
    text << '\n';
  }
  return text.str();
}

bool write_status(const std::string& path, const StatusRecord& record) {
  return replace_file_contents(path, format_status(record));
}

}  // namespace kelmo
