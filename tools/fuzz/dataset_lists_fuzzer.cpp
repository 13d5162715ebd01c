// The dataset builder's list files: a negative list and a positive list
// merged by write_merged_list, the merged list read back by
// read_dataset_entries, and its entries stored by store_dataset_entries
// into an in-memory database.
//
// Input: byte 0 is the negatives-per-positive target (signed, -8 to 7),
// the rest is the negative list, "%%\n" and the positive list.
//
// The sample directory holds "n" (a window that loads unless it must pass
// the positive-sample check) and "p" (one that passes it) beside a
// subdirectory "sub" holding "n" too, a FIFO "fifo" and, outside it, a
// loadable window "outside". A list names its samples within the sample
// directory: no entry reaches "outside" and none opens "fifo", which would
// block the run.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "caffe/proto/caffe.pb.h"
#include "caffe/util/db.hpp"
#include "fuzz_support.h"
#include "model/dataset_builder.h"
#include "samples/sample_file.h"

namespace {

// Entries stored per input. Each stored entry is read alone, so a few
// reach every path of the store; more only add window reads to every
// input, while the merge and the list reading above take the whole list.
constexpr size_t kMaxStoredEntries = 12;

// Lines per input, both lists together. A longer list repeats the same
// per-line steps; with the top-ups (up to 7 per positive line) its merged
// list grows to thousands of lines and its every input to milliseconds.
constexpr size_t kMaxInputLines = 64;

// 20 readings of six values; the accelerometer's y column falls by 9.5,
// which a pick-up does, and every other column stays at `base`.
std::string window_text(bool pickup, float base) {
  std::string text;
  for (int i = 0; i < 20; ++i) {
    for (int column = 0; column < 6; ++column) {
      const float value = pickup && column == 1 ? 10.0f - 0.5f * static_cast<float>(i) : base;
      text += std::to_string(value) + (column == 5 ? "\n" : ",");
    }
  }
  return text;
}

struct Layout {
  std::string sample_dir;
  std::string negative_list;
  std::string positive_list;
  std::string merged_list;
};

const Layout& layout() {
  static const Layout paths = [] {
    kelmo_fuzz::silence_stdout();
    Layout made;
    const std::string& scratch = kelmo_fuzz::scratch_dir();
    made.sample_dir = scratch + "samples";
    if (mkdir(made.sample_dir.c_str(), 0700) != 0 ||
        mkdir((made.sample_dir + "/sub").c_str(), 0700) != 0 ||
        mkfifo((made.sample_dir + "/fifo").c_str(), 0600) != 0) {
      kelmo_fuzz::fail("lists: cannot lay out the sample directory");
    }
    kelmo_fuzz::write_scratch_file("samples/n", window_text(false, 0.0f));
    kelmo_fuzz::write_scratch_file("samples/p", window_text(true, 1.0f));
    kelmo_fuzz::write_scratch_file("samples/sub/n", window_text(false, 2.0f));
    kelmo_fuzz::write_scratch_file("outside", window_text(false, 3.0f));
    made.negative_list = scratch + "neg_file_chunk0";
    made.positive_list = scratch + "positive_list";
    made.merged_list = scratch + "merged_list";
    return made;
  }();
  return paths;
}

// The lines a reader taking lines up to "\n" sees: a last line without
// its "\n" counts, an end right after "\n" adds none.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records put and committed, as the builder leaves them.
class MemoryTransaction : public caffe::db::Transaction {
 public:
  explicit MemoryTransaction(std::map<std::string, std::string>& committed)
      : committed_(committed) {}
  void Put(const std::string& key, const std::string& value) override {
    pending_.emplace_back(key, value);
  }
  void Commit() override {
    for (auto& [key, value] : pending_) {
      if (!committed_.emplace(std::move(key), std::move(value)).second) {
        kelmo_fuzz::fail("lists: a key was put twice");
      }
    }
    pending_.clear();
  }

 private:
  std::map<std::string, std::string>& committed_;
  std::vector<std::pair<std::string, std::string>> pending_;
};

class MemoryDb : public caffe::db::DB {
 public:
  void Open(const std::string&, caffe::db::Mode) override {}
  void Close() override {}
  caffe::db::Cursor* NewCursor() override { return nullptr; }
  caffe::db::Transaction* NewTransaction() override { return new MemoryTransaction(committed_); }
  const std::map<std::string, std::string>& committed() const { return committed_; }

 private:
  std::map<std::string, std::string> committed_;
};

// Whether the window `name` of the sample directory loads with `label`;
// only label 1 is checked, so the answer is worked out once per name for
// label 1 and once for any other.
bool loads(const std::string& name, int32_t label) {
  static const std::map<std::pair<std::string, bool>, bool> answers = [] {
    std::map<std::pair<std::string, bool>, bool> found;
    for (const char* sample : {"n", "p"}) {
      for (const int32_t sample_label : {0, 1}) {
        caffe::Datum datum;
        found[{sample, sample_label == 1}] =
            kelmo::load_sample_datum(layout().sample_dir + "/" + sample, sample_label, true, datum);
      }
    }
    return found;
  }();
  return answers.at({name, label == 1});
}

void check_merged(const std::vector<std::string>& negative_lines,
                  const std::vector<std::string>& positive_lines, int32_t neg_per_pos,
                  const std::vector<std::string>& merged) {
  std::vector<std::string> negatives;
  for (const std::string& line : negative_lines) {
    if (line.size() >= 2 && line[line.size() - 2] == '0') negatives.push_back(line);
  }
  std::vector<std::string> head = negatives;
  head.insert(head.end(), positive_lines.begin(), positive_lines.end());
  const int64_t wanted =
      static_cast<int64_t>(neg_per_pos) * static_cast<int64_t>(positive_lines.size()) -
      static_cast<int64_t>(negatives.size());
  const std::vector<std::string>& source = wanted > 0 ? negatives : positive_lines;
  const size_t top_up = source.empty() ? 0 : static_cast<size_t>(wanted > 0 ? wanted : -wanted);
  if (merged.size() != head.size() + top_up) {
    kelmo_fuzz::fail("lists: the merged list has another number of lines");
  }
  if (!std::equal(head.begin(), head.end(), merged.begin())) {
    kelmo_fuzz::fail("lists: the merged list does not start with the selected and positive lines");
  }
  // A set, not a multiset: a list of many equal lines would make every
  // count walk all of them.
  const std::set<std::string> drawn_from(source.begin(), source.end());
  for (size_t i = head.size(); i < merged.size(); ++i) {
    if (drawn_from.find(merged[i]) == drawn_from.end()) {
      kelmo_fuzz::fail("lists: a top-up line is none of the side it tops up");
    }
  }
}

void check_entries(const std::vector<std::string>& merged,
                   const std::vector<kelmo::DatasetEntry>& entries) {
  size_t next = 0;
  for (const std::string& line : merged) {
    if (!line.empty() && line[0] == '2') continue;
    if (next == entries.size()) kelmo_fuzz::fail("lists: a merged line gave no entry");
    const kelmo::DatasetEntry& entry = entries[next++];
    const size_t space = line.rfind(' ');
    const std::string expected_name = space == std::string::npos ? line : line.substr(0, space);
    const char* label_text = space == std::string::npos ? line.c_str() : line.c_str() + space + 1;
    if (entry.name != expected_name || entry.label != std::atoi(label_text)) {
      kelmo_fuzz::fail("lists: an entry is not its line split at the last space");
    }
  }
  if (next != entries.size()) kelmo_fuzz::fail("lists: an entry has no merged line");
}

// What a record says: the builder stores few distinct windows, so each
// is parsed once and not once per entry.
struct RecordFacts {
  bool parsed;
  int32_t label;
  int values;
  float first;
};

const RecordFacts& facts_of(const std::string& record) {
  static std::map<std::string, RecordFacts> known;
  const auto found = known.find(record);
  if (found != known.end()) return found->second;
  if (known.size() > 64) known.clear();
  caffe::Datum datum;
  RecordFacts facts{datum.ParseFromString(record), datum.label(), datum.float_data_size(),
                    datum.float_data_size() > 0 ? datum.float_data(0) : 0.0f};
  return known.emplace(record, facts).first->second;
}

void check_stored(const std::vector<kelmo::DatasetEntry>& entries, int32_t stored,
                  const MemoryDb& db) {
  const auto& records = db.committed();
  if (stored == 0 || stored < -1 || (stored == -1 && !records.empty()) ||
      (stored > 0 && records.size() != static_cast<size_t>(stored))) {
    kelmo_fuzz::fail("lists: the stored count is not what was committed");
  }
  // Keys begin with the entry's position and "_", so no two entries share
  // one: counting the records found under entries' keys accounts for all.
  size_t found_records = 0;
  for (size_t position = 0; position < entries.size(); ++position) {
    const kelmo::DatasetEntry& entry = entries[position];
    const auto found = records.find(std::to_string(position) + "_" + entry.name);
    // The two plain names load exactly as their files do.
    if (entry.name == "n" || entry.name == "p") {
      if (loads(entry.name, entry.label) != (found != records.end())) {
        kelmo_fuzz::fail("lists: a sample of the directory is stored other than it loads");
      }
    }
    if (found == records.end()) continue;
    ++found_records;
    const RecordFacts& facts = facts_of(found->second);
    if (!facts.parsed || facts.label != entry.label || facts.values != 120) {
      kelmo_fuzz::fail("lists: a record is not its entry's window");
    }
    // Windows are told apart by their constant columns: 3 is "outside".
    if (facts.first == 3.0f) kelmo_fuzz::fail("lists: a record was read outside the samples");
  }
  if (found_records != records.size()) kelmo_fuzz::fail("lists: a record has no entry's key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || static_cast<size_t>(std::count(data, data + size, '\n')) > kMaxInputLines) {
    return 0;
  }
  const Layout& paths = layout();
  const int32_t neg_per_pos = static_cast<int8_t>(data[0]) / 16;
  const std::vector<std::string_view> lists =
      kelmo_fuzz::split_input(kelmo_fuzz::as_view(data + 1, size - 1), "%%\n", 2);
  const std::string_view positive = lists.size() > 1 ? lists[1] : std::string_view();
  kelmo_fuzz::write_scratch_file("neg_file_chunk0", lists[0]);
  kelmo_fuzz::write_scratch_file("positive_list", positive);

  std::srand(1);
  kelmo::write_merged_list(paths.merged_list, paths.negative_list, paths.positive_list,
                           neg_per_pos);
  const std::vector<std::string> merged = lines_of(read_whole(paths.merged_list));
  check_merged(lines_of(lists[0]), lines_of(positive), neg_per_pos, merged);

  std::vector<kelmo::DatasetEntry> entries = kelmo::read_dataset_entries(paths.merged_list);
  check_entries(merged, entries);
  if (entries.size() > kMaxStoredEntries) entries.resize(kMaxStoredEntries);

  MemoryDb db;
  const int32_t stored = kelmo::store_dataset_entries(entries, paths.sample_dir, db);
  check_stored(entries, stored, db);
  return 0;
}
