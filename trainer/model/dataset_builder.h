// The training dataset: the chunk's samples merged into an LMDB database.
#ifndef KELMO_TRAINER_MODEL_DATASET_BUILDER_H_
#define KELMO_TRAINER_MODEL_DATASET_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/settings.h"

namespace caffe {
namespace db {
class DB;
}
}  // namespace caffe

namespace kelmo {

class InitModelTeacher;

// A list file of the dataset could not be written (a full disk, say).
class DatasetError : public Error {
 public:
  using Error::Error;
};

// One sample of the dataset: a file name relative to the sample directory
// and its class label (1 pick-up, 0 other motion).
struct DatasetEntry {
  std::string name;
  int32_t label = 0;
};

// A negative-list line is taken when its next-to-last character is "0";
// lines such as "name 0\r" (lists ending their lines in CR LF) qualify.
// Lines shorter than two characters name no sample and are never taken.
bool is_selected_negative_line(const std::string& line);

// Splits a merged-list line at its last space: the name before it, the
// atoi of the rest as label. Without a space the whole line is both.
DatasetEntry parse_list_line(const std::string& line);

// The lines that bring the merged list towards `neg_per_pos` negatives per
// positive, drawn from the (shuffled) sets: W = neg_per_pos x |P| - |N|
// negatives when W > 0, -W positives when W < 0. A side that is empty has
// nothing to draw from and gives no line.
std::vector<std::string> top_up_lines(const std::vector<std::string>& negatives,
                                      const std::vector<std::string>& positives,
                                      int32_t neg_per_pos);

// Rewrites the merged list at `merged_path` from the selected lines of the
// negative list, every line of the positive list and the top-up. Missing
// lists count as empty. Shuffles with the C library's rand().
void write_merged_list(const std::string& merged_path, const std::string& negative_list_path,
                       const std::string& positive_list_path, int32_t neg_per_pos);

// The entries of the merged list, without the event-type-2 lines (first
// character "2").
std::vector<DatasetEntry> read_dataset_entries(const std::string& merged_path);

// Puts every entry whose sample file `load_sample_datum` accepts into the
// open database `db`, keyed "<position>_<name>", in the byte order of the
// keys, committing every 1000 records and once more for the rest. Returns the number stored, or -1
// when none was; `positives_stored`, when given, gets how many of them are
// labelled as pick-ups.
// An entry names a regular file inside `sample_dir`: a name with a ".."
// part, a FIFO or a device is skipped unread. With a `teacher`, a pick-up
// window that the positive-sample check turns away is stored when the
// teacher recognises it (load_recognised_positive); `kept`, when given,
// gets how many were.
[[nodiscard]] int32_t store_dataset_entries(const std::vector<DatasetEntry>& entries,
                                            const std::string& sample_dir, caffe::db::DB& db,
                                            int32_t* positives_stored = nullptr,
                                            const InitModelTeacher* teacher = nullptr,
                                            int32_t* kept = nullptr);

// Rebuilds the dataset ROOT_DIR + LMDB_DIR from the positive list and the
// chunk's negative list, aiming at `neg_per_pos` negatives per positive.
// With POSITIVES_FROM_INIT_MODEL non-zero, the pick-up windows that the
// factory model recognises are kept past the positive-sample check
// (positives_teacher), and their count is said on standard output.
// Returns the number of records stored, or -1 when none was. Records all
// of one class are stored and counted like any others (the ranking keeps
// a candidate trained on them out); standard output says so.
[[nodiscard]] int32_t build_lmdb_dataset(const Settings& settings, const std::string& sample_dir,
                                         int32_t neg_per_pos,
                                         const std::string& negative_list_path);

// The same with the device's settings, read afresh.
[[nodiscard]] int32_t build_lmdb_dataset(const std::string& sample_dir, int32_t neg_per_pos,
                                         const std::string& negative_list_path);

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_DATASET_BUILDER_H_
