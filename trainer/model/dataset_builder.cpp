#include "model/dataset_builder.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include "base/console.h"
#include "base/file_util.h"
#include "caffe/proto/caffe.pb.h"
#include "caffe/util/db.hpp"
#include "caffe/util/rng.hpp"
#include "model/init_model_positives.h"
#include "samples/sample_file.h"

namespace kelmo {
namespace {

constexpr int32_t kCommitBatch = 1000;

// The key prefixes "<position>_" of positions 0 to count - 1, in byte
// order, each with its position. The order of whole keys is that of their
// prefixes: two positions differ at a digit, or where one has its "_".
// LMDB splits a page wherever a key lands inside it; in key order the
// pages fill, where the order of the positions ("10_" before "2_") left
// them part full (the demo dataset: 18.4 MB against 21.4 MB), and so
// less of the file is mapped by a training.
std::vector<std::pair<std::string, size_t>> key_prefixes_in_order(size_t count) {
  std::vector<std::pair<std::string, size_t>> prefixes;
  prefixes.reserve(count);
  for (size_t position = 0; position < count; ++position) {
    prefixes.emplace_back(std::to_string(position) + "_", position);
  }
  std::sort(prefixes.begin(), prefixes.end());
  return prefixes;
}

// The C library's shuffle order: element k swaps with rand() % (k + 1).
// The driver seeds rand() once per run.
void shuffle_with_rand(std::vector<std::string>& lines) {
  for (size_t k = 1; k < lines.size(); ++k) {
    const size_t j = static_cast<size_t>(std::rand()) % (k + 1);
    if (j != k) std::swap(lines[k], lines[j]);
  }
}

// Writes `line` and a line feed; `error` keeps the errno of the list's
// first failure, which later writes to the failed stream do not change.
void write_line(std::ofstream& out, const std::string& line, int& error) {
  errno = 0;
  out << line << '\n';
  if (!out && error == 0) error = errno != 0 ? errno : EIO;
}

// A list names its samples inside the sample directory: a name with a
// ".." part would read outside it. (A FIFO or a device listed by name or
// reached through a link is refused by the reader, which reads regular
// files only.)
bool names_sample_file(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// The name as it reads inside the sample directory: the directory's path,
// "/" and a name that starts with "/" name a file inside it too.
std::string inside_name(const std::string& name) {
  const size_t start = name.find_first_not_of('/');
  return start == std::string::npos ? std::string() : name.substr(start);
}

}  // namespace

bool is_selected_negative_line(const std::string& line) {
  return line.size() >= 2 && line[line.size() - 2] == '0';
}

DatasetEntry parse_list_line(const std::string& line) {
  DatasetEntry entry;
  const size_t space = line.rfind(' ');
  if (space == std::string::npos) {
    entry.name = line;
    entry.label = std::atoi(line.c_str());
  } else {
    entry.name = line.substr(0, space);
    entry.label = std::atoi(line.c_str() + space + 1);
  }
  return entry;
}

std::vector<std::string> top_up_lines(const std::vector<std::string>& negatives,
                                      const std::vector<std::string>& positives,
                                      int32_t neg_per_pos) {
  // 64-bit, so that a huge ratio cannot wrap round to a negative count.
  const int64_t wanted =
      static_cast<int64_t>(neg_per_pos) * static_cast<int64_t>(positives.size()) -
      static_cast<int64_t>(negatives.size());
  const std::vector<std::string>& source = wanted > 0 ? negatives : positives;
  std::vector<std::string> lines;
  if (wanted == 0 || source.empty()) return lines;
  const int64_t count = wanted > 0 ? wanted : -wanted;
  lines.reserve(static_cast<size_t>(count));
  for (int64_t i = count; i >= 1; --i) {
    lines.push_back(source[static_cast<size_t>(i) % source.size()]);
  }
  return lines;
}

void write_merged_list(const std::string& merged_path, const std::string& negative_list_path,
                       const std::string& positive_list_path, int32_t neg_per_pos) {
  std::ofstream merged(merged_path, std::ios::out | std::ios::trunc);
  int error = merged.is_open() ? 0 : errno;
  std::vector<std::string> negatives;
  std::vector<std::string> positives;
  std::string line;
  {
    std::ifstream in(negative_list_path);
    while (std::getline(in, line)) {
      if (!is_selected_negative_line(line)) continue;
      write_line(merged, line, error);
      negatives.push_back(line);
    }
  }
  {
    std::ifstream in(positive_list_path);
    while (std::getline(in, line)) {
      write_line(merged, line, error);
      positives.push_back(line);
    }
  }
  shuffle_with_rand(negatives);
  shuffle_with_rand(positives);
  for (const std::string& extra : top_up_lines(negatives, positives, neg_per_pos)) {
    write_line(merged, extra, error);
  }
  // A list cut short by a full disk would train on a part of the samples.
  errno = 0;
  merged.flush();
  if (!merged && error == 0) error = errno != 0 ? errno : EIO;
  if (!merged) throw DatasetError(errno_message("cannot write list file", merged_path, error));
}

std::vector<DatasetEntry> read_dataset_entries(const std::string& merged_path) {
  std::vector<DatasetEntry> entries;
  std::ifstream in(merged_path);
  std::string line;
  while (std::getline(in, line)) {
    // Event-type-2 windows are scored on their own, never trained on.
    if (!line.empty() && line[0] == '2') continue;
    entries.push_back(parse_list_line(line));
  }
  return entries;
}

int32_t store_dataset_entries(const std::vector<DatasetEntry>& entries,
                              const std::string& sample_dir, caffe::db::DB& db,
                              int32_t* positives_stored, const InitModelTeacher* teacher,
                              int32_t* kept) {
  std::unique_ptr<caffe::db::Transaction> transaction(db.NewTransaction());
  // The samples are opened inside the directory, whose path is resolved
  // once; a directory that cannot be opened has no sample to read.
  const UniqueFd dir(::open(sample_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  int32_t stored = 0;
  int32_t positives = 0;
  int32_t recognised = 0;
  for (const auto& [prefix, position] : key_prefixes_in_order(entries.size())) {
    const DatasetEntry& entry = entries[position];
    caffe::Datum datum;
    if (!names_sample_file(entry.name) || dir.get() < 0) continue;
    const std::string name = inside_name(entry.name);
    if (!load_sample_datum_at(dir.get(), name, entry.label, true, datum)) {
      // Only a pick-up window meets the check, so only one is kept here.
      if (teacher == nullptr || !load_recognised_positive(*teacher, dir.get(), name, datum)) {
        continue;
      }
      ++recognised;
    }
    ++stored;
    if (entry.label != 0) ++positives;
    transaction->Put(prefix + entry.name, datum.SerializeAsString());
    if (stored % kCommitBatch == 0) {
      transaction->Commit();
      transaction.reset(db.NewTransaction());
    }
  }
  if (kept != nullptr) *kept = recognised;
  if (stored == 0) return -1;
  if (stored % kCommitBatch != 0) transaction->Commit();
  if (positives_stored != nullptr) *positives_stored = positives;
  return stored;
}

int32_t build_lmdb_dataset(const Settings& settings, const std::string& sample_dir,
                           int32_t neg_per_pos, const std::string& negative_list_path) {
  const std::string& root_dir = settings.at("ROOT_DIR");
  const std::string& merged_name = settings.at("FILE_LIST_ALL");
  const std::string& positive_name = settings.at("FILE_LIST_SQL");
  const std::string& lmdb_dir = settings.at("LMDB_DIR");
  const std::string merged_path = root_dir + merged_name;

  print_line("file listed in: " + merged_name);
  write_merged_list(merged_path, negative_list_path, root_dir + positive_name, neg_per_pos);

  std::vector<DatasetEntry> entries = read_dataset_entries(merged_path);
  caffe::shuffle(entries.begin(), entries.end(), caffe::caffe_rng());

  std::unique_ptr<caffe::db::DB> db(caffe::db::GetDB("lmdb"));
  const std::string db_path = root_dir + lmdb_dir;
  remove_tree_or_throw(db_path);
  db->Open(db_path, caffe::db::NEW);
  print_line("db name: " + lmdb_dir);
  print_line("root folder: " + sample_dir);
  int32_t positives = 0;
  int32_t kept = 0;
  const std::optional<InitModelTeacher> teacher = positives_teacher(settings);
  const int32_t stored = store_dataset_entries(entries, sample_dir, *db, &positives,
                                               teacher ? &*teacher : nullptr, &kept);
  if (teacher) {
    print_line("pick-ups kept past the positive-sample check, recognised by the factory model: " +
               std::to_string(kept));
  }
  // A network trained on one class alone learns nothing about the other.
  // Its candidate is trained all the same: scored, it shows no positive
  // accuracy or a negative one near 0, which the ranking keeps out. A week
  // whose pick-ups all fail the positive-sample check gives this, as do a
  // damaged chunk or lists cut short.
  if (stored > 0 && (positives == 0 || positives == stored)) {
    print_line(std::string("no ") + (positives == 0 ? "positive" : "negative") +
               " sample could be read; the dataset holds one class");
  }
  return stored;
}

int32_t build_lmdb_dataset(const std::string& sample_dir, int32_t neg_per_pos,
                           const std::string& negative_list_path) {
  return build_lmdb_dataset(load_settings(), sample_dir, neg_per_pos, negative_list_path);
}

}  // namespace kelmo
