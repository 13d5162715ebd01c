// The training status record: the schedule's state carried from one run
// of the trainer to the next, kept in a small key/value text file.
#ifndef KELMO_TRAINER_BASE_STATUS_RECORD_H_
#define KELMO_TRAINER_BASE_STATUS_RECORD_H_

#include <cstdint>
#include <string>

namespace kelmo {

struct StatusRecord {
  uint64_t begin_time_for_training = 0;
  uint64_t end_time_for_training = 0;
  uint64_t begin_time_for_val = 0;
  uint64_t end_time_for_val = 0;
  int32_t progress = 0;
  int32_t num_days = 0;
  int32_t stop_training_flag = 0;
  uint64_t ignore_db_from_time = 0;
  uint64_t ignore_db_to_time = 0;
  int32_t current_cycle = 0;
  int32_t did_not_improve_significantly_times = 0;
  uint64_t last_start_daily_val_timestamp = 0;
  uint64_t db_creation_time = 0;

  bool operator==(const StatusRecord& other) const;
};

// Reads the record at `path`. A file that cannot be opened reads as the
// zero record; unknown keys are ignored and a repeated key's last line wins.
StatusRecord read_status(const std::string& path);

// The record's file text: thirteen "KEY value" lines in the writer's order.
std::string format_status(const StatusRecord& record);

// Replaces the record at `path` as AtomicFileWriter does: the text goes to
// a temporary file in the same directory, is flushed to disk and renamed
// over the record, so a crash leaves either the old record or the new one.
// Where no file may be created in the directory but the record itself is
// writable, the record is rewritten in place instead, which a crash can
// cut. Returns false when the record could not be replaced; the old file
// then stays as it was (or, in place, may be cut).
[[nodiscard]] bool write_status(const std::string& path, const StatusRecord& record);

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_STATUS_RECORD_H_
