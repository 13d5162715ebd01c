/*
 * Tests the dataset builder from list handling to a finished LMDB: parsing list lines, selecting
 * negative lines, topping up the smaller class, merging lists, storing entries as records and a
 * full build. The store tests hand the builder a RecordingDatabase instead of a real one. Each
 * transaction it creates buffers its puts and copies them into a shared DatabaseLog only on
 * Commit, so a test sees the keys, serialized values and commit sizes exactly as they were
 * committed. The build tests open the real LMDB backend and read every record back with a cursor.
 */
#include "model/dataset_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <boost/filesystem.hpp>

#include "caffe/proto/caffe.pb.h"
#include "caffe/util/db.hpp"
#include "files/testing/test_support.h"
#include "samples/testing/window_files.h"

namespace kelmo {
namespace {

using testing_support::pickup_window;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::window_text;
using testing_support::write_file;

// Records what the builder puts and when it commits.
struct DatabaseLog {
  // Filled only at commit, in put order, so keys[i] and values[i] always belong to the same
  // record; puts that are never committed do not appear.
  std::vector<std::string> keys;
  std::vector<std::string> values;
  // One entry per Commit call, holding how many puts it flushed; an empty commit would still add a
  // 0.
  std::vector<size_t> commit_sizes;
  // Raised by each RecordingTransaction constructor, so it counts transactions created, not
  // commits.
  int transactions = 0;
};

// Holds puts back until Commit, so the log shows what each commit carried rather than every put as
// it happened.
class RecordingTransaction : public caffe::db::Transaction {
 public:
  explicit RecordingTransaction(DatabaseLog& log) : log_(log) { ++log_.transactions; }
  void Put(const std::string& key, const std::string& value) override {
    pending_.emplace_back(key, value);
  }
  void Commit() override {
    for (const auto& record : pending_) {
      log_.keys.push_back(record.first);
      log_.values.push_back(record.second);
    }
    log_.commit_sizes.push_back(pending_.size());
    // Clearing here keeps a second Commit on the same transaction from logging the same records
    // twice.
    pending_.clear();
  }

 private:
  // Held by reference: the log must outlive the database and every transaction handed out.
  DatabaseLog& log_;
  std::vector<std::pair<std::string, std::string>> pending_;
};

class RecordingDatabase : public caffe::db::DB {
 public:
  explicit RecordingDatabase(DatabaseLog& log) : log_(log) {}
  // Open and Close do nothing and NewCursor gives null, so this database can only serve code that
  // writes.
  void Open(const std::string&, caffe::db::Mode) override {}
  void Close() override {}
  caffe::db::Cursor* NewCursor() override { return nullptr; }
  // Every call makes a new heap object sharing the same log, which the caller owns.
  caffe::db::Transaction* NewTransaction() override { return new RecordingTransaction(log_); }

 private:
  DatabaseLog& log_;
};

// All count entries are copies carrying the same name and label.
std::vector<DatasetEntry> entries_named(const std::string& name, size_t count, int32_t label) {
  return std::vector<DatasetEntry>(count, DatasetEntry{name, label});
}

// The name ends at the last space, so names may hold spaces, and a trailing "\r" does not reach
// the label. A line without a space keeps all of it as the name: "abc" gets label 0, while "7"
// gets label 7.
TEST(DatasetBuilderTest, ListLinesSplitAtTheirLastSpace) {
  const DatasetEntry plain = parse_list_line("1_987012 1");
  EXPECT_EQ(plain.name, "1_987012");
  EXPECT_EQ(plain.label, 1);
  const DatasetEntry spaced = parse_list_line("a b 1");
  EXPECT_EQ(spaced.name, "a b");
  EXPECT_EQ(spaced.label, 1);
  const DatasetEntry crlf = parse_list_line("neg_rest_0_00001 0\r");
  EXPECT_EQ(crlf.name, "neg_rest_0_00001");
  EXPECT_EQ(crlf.label, 0);
  const DatasetEntry no_space = parse_list_line("abc");
  EXPECT_EQ(no_space.name, "abc");
  EXPECT_EQ(no_space.label, 0);
  EXPECT_EQ(parse_list_line("7").label, 7);
}

// Only the character before the last one is checked: a CRLF line such as "neg_a 0\r" has its '0'
// there and is kept, while the same line with LF only is not; lines shorter than two characters
// are never selected.
TEST(DatasetBuilderTest, NegativeLinesAreSelectedByTheirNextToLastCharacter) {
  EXPECT_TRUE(is_selected_negative_line("neg_a 0\r"));
  EXPECT_TRUE(is_selected_negative_line("x0y"));
  EXPECT_TRUE(is_selected_negative_line("0\r"));
  // Ends in a space and the digit: the next-to-last character is the space.
  EXPECT_FALSE(is_selected_negative_line("neg_a 0"));
  EXPECT_FALSE(is_selected_negative_line("0"));
  EXPECT_FALSE(is_selected_negative_line(""));
}

TEST(DatasetBuilderTest, TopUpDrawsFromTheSmallerSideCyclically) {
  const std::vector<std::string> negatives = {"n0", "n1", "n2"};
  const std::vector<std::string> positives = {"p0", "p1"};
  // W = 4 x 2 - 3 = 5 negatives, i = 5 down to 1, index i mod 3.
  EXPECT_EQ(top_up_lines(negatives, positives, 4),
            (std::vector<std::string>{"n2", "n1", "n0", "n2", "n1"}));
  // W = -3: as many positives as there are negatives.
  EXPECT_EQ(top_up_lines(negatives, positives, 0), (std::vector<std::string>{"p1", "p0", "p1"}));
  // Ratio 1 with two of each: W = 1 x 2 - 2 = 0, so nothing is added. In the case above, W = -3
  // takes positives with i = 3 down to 1 and index i mod 2: p1, p0, p1.
  EXPECT_TRUE(top_up_lines({"n0", "n1"}, {"p0", "p1"}, 1).empty());
  // An empty side has nothing to draw from.
  EXPECT_TRUE(top_up_lines({}, positives, 3).empty());
  // W = 1 x 0 - 3 = -3 asks for positives, but there are none.
  EXPECT_TRUE(top_up_lines(negatives, {}, 1).empty());
}

// "skipped 0\n" ends without "\r", so only three negatives are selected. With two positives and
// ratio 4, W = 4 x 2 - 3 = 5 negatives are appended after them.
TEST(DatasetBuilderTest, MergedListHoldsSelectedNegativesPositivesAndTopUp) {
  TempDir dir;
  write_file(dir / "neg", "neg_a 0\r\nneg_b 0\r\nskipped 0\nneg_c 0\r\n");
  write_file(dir / "pos", "1_10 1\n2_11 1\n");
  // Fixes the sequence of std::rand, so each run of the test repeats the same merge.
  std::srand(7);
  write_merged_list(dir / "all", dir / "neg", dir / "pos", 4);
  const std::string merged = read_file(dir / "all");
  const std::string listed = "neg_a 0\r\nneg_b 0\r\nneg_c 0\r\n1_10 1\n2_11 1\n";
  EXPECT_EQ(merged.substr(0, listed.size()), listed);
  const std::string extra = merged.substr(listed.size());
  // The appended part is compared only by its line count and by holding no positives, not line by
  // line.
  EXPECT_EQ(std::count(extra.begin(), extra.end(), '\n'), 5);
  EXPECT_EQ(extra.find("1_"), std::string::npos);

  // The event-type-2 line never becomes an entry.
  const std::vector<DatasetEntry> entries = read_dataset_entries(dir / "all");
  // 3 negatives + 2 positives + 5 top-up lines = 10 lines; dropping the "2_11" line leaves 9.
  EXPECT_EQ(entries.size(), 9u);
  for (const DatasetEntry& entry : entries) EXPECT_NE(entry.name[0], '2');
}

// With no negatives, ratio 3 gives W = 3 x 1 - 0 = 3, but the empty side has nothing to draw from,
// so the merged list holds the positives alone.
TEST(DatasetBuilderTest, MissingListsCountAsEmpty) {
  TempDir dir;
  write_file(dir / "pos", "1_10 1\n");
  write_merged_list(dir / "all", dir / "absent", dir / "pos", 3);
  EXPECT_EQ(read_file(dir / "all"), "1_10 1\n");
}

// Twelve entries; the rejected positive at index 1 and the unreadable one at index 3 leave 10
// records. Keys are the index and the name joined by "_", so index numbers jump where entries were
// rejected.
TEST(DatasetBuilderTest, KeysArePositionsWithoutPaddingAndRejectedSamplesLeaveGaps) {
  TempDir dir;
  write_file(dir / "pos", window_text(pickup_window()));
  write_file(dir / "flat", window_text(std::vector<float>(120, 1.0f)));
  std::vector<DatasetEntry> entries = entries_named("pos", 12, 1);
  entries[1] = DatasetEntry{"flat", 1};     // fails the positive-sample check
  entries[2] = DatasetEntry{"flat", 0};     // a negative is not checked
  entries[3] = DatasetEntry{"missing", 0};  // unreadable
  DatabaseLog log;
  RecordingDatabase db(log);
  // Unpadded keys sort byte by byte, which is why "10_pos" and "11_pos" come before "2_flat".
  EXPECT_EQ(store_dataset_entries(entries, dir.path(), db), 10);
  // Put in the byte order of the keys, which the database keeps them in.
  EXPECT_EQ(log.keys, (std::vector<std::string>{"0_pos", "10_pos", "11_pos", "2_flat", "4_pos",
                                                "5_pos", "6_pos", "7_pos", "8_pos", "9_pos"}));

  caffe::Datum datum;
  // values[3] belongs to key "2_flat", the negative that skips the positive check, hence label 0.
  // It is stored as 120 floats in a 1 x 1 x 120 shape with no byte data.
  ASSERT_TRUE(datum.ParseFromString(log.values[3]));
  EXPECT_EQ(datum.label(), 0);
  EXPECT_EQ(datum.channels(), 1);
  EXPECT_EQ(datum.height(), 1);
  EXPECT_EQ(datum.width(), 120);
  EXPECT_EQ(datum.float_data_size(), 120);
  EXPECT_FALSE(datum.has_data());
}

// The negative lists come with the chunks, from outside: a line may name
// anything. Only regular files inside the sample directory are read; a
// FIFO would block the run and a device would feed it without end.
TEST(DatasetBuilderTest, OnlyRegularFilesInsideTheSampleDirectoryAreRead) {
  TempDir dir;
  const std::string samples = dir / "samples";
  boost::filesystem::create_directories(samples + "/sub");
  write_file(dir / "outside", window_text(pickup_window()));
  write_file(samples + "/sub/w", window_text(pickup_window()));
  // A FIFO with no writer would block whoever opens it for reading; the symlink below points at a
  // device that never ends.
  ASSERT_EQ(mkfifo((samples + "/fifo").c_str(), 0600), 0);
  boost::filesystem::create_symlink("/dev/zero", samples + "/zero");
  const std::vector<DatasetEntry> entries = {
      {"../outside", 0}, {"sub/../../outside", 0},
      {"fifo", 0},       {"zero", 0},
      {"sub", 0},        {"sub/w", 0},
      {"sub//w", 1},     {"/sub/w", 0},
      {"//", 0},         {"", 0},
  };
  DatabaseLog log;
  RecordingDatabase db(log);
  // Of the ten names only indices 5, 6 and 7 pass. "../outside" and "sub/../../outside" climb out
  // of the directory, "fifo" and "zero" are not regular files, "sub" is a directory, and "//" and
  // "" name no file.
  EXPECT_EQ(store_dataset_entries(entries, samples, db), 3);
  // A name starting with "/" still names a file inside the directory.
  EXPECT_EQ(log.keys, (std::vector<std::string>{"5_sub/w", "6_sub//w", "7_/sub/w"}));

  DatabaseLog none;
  RecordingDatabase no_db(none);
  // With the sample directory missing, nothing is put and the result is -1 rather than 0.
  EXPECT_EQ(store_dataset_entries(entries, dir / "missing", no_db), -1);
  EXPECT_TRUE(none.keys.empty());
}

// Exactly 1000 records give a single commit, with no empty one after it; 1001 give a full commit
// and one of 1. When nothing can be stored there is no commit at all and the result is -1.
TEST(DatasetBuilderTest, CommitsEveryThousandRecordsAndOnceForTheRest) {
  TempDir dir;
  write_file(dir / "w", window_text(pickup_window()));
  {
    DatabaseLog log;
    RecordingDatabase db(log);
    EXPECT_EQ(store_dataset_entries(entries_named("w", 1000, 0), dir.path(), db), 1000);
    EXPECT_EQ(log.commit_sizes, std::vector<size_t>{1000});
  }
  {
    DatabaseLog log;
    RecordingDatabase db(log);
    EXPECT_EQ(store_dataset_entries(entries_named("w", 1001, 0), dir.path(), db), 1001);
    EXPECT_EQ(log.commit_sizes, (std::vector<size_t>{1000, 1}));
  }
  {
    DatabaseLog log;
    RecordingDatabase db(log);
    EXPECT_EQ(store_dataset_entries(entries_named("missing", 5, 0), dir.path(), db), -1);
    EXPECT_TRUE(log.commit_sizes.empty());
  }
}

// The builder joins these names to ROOT_DIR, as the test later opens root / "lmdb".
Settings dataset_settings(const std::string& root) {
  Settings settings;
  settings.insert("ROOT_DIR", root);
  settings.insert("FILE_LIST_ALL", "all.txt");
  settings.insert("FILE_LIST_SQL", "pos.txt");
  settings.insert("LMDB_DIR", "lmdb");
  return settings;
}

// Only 1_5000 is listed as a positive; 2_5000 is on disk but never read. With ratio 3, W = 3 x 1 -
// 1 = 2 negatives are added, giving 1 positive and 3 negatives: 4 records with label sum 1.
TEST(DatasetBuilderTest, BuildsTheDatabaseAfresh) {
  TempDir root;
  const std::string samples = root / "chunk0";
  boost::filesystem::create_directory(samples);
  write_file(samples + "/1_5000", window_text(pickup_window()));
  write_file(samples + "/2_5000", window_text(pickup_window()));
  write_file(samples + "/neg_a", window_text(std::vector<float>(120, 0.25f)));
  write_file(root / "pos.txt", "1_5000 1\n");
  write_file(root / "neg", "neg_a 0\r\n");
  // A database of an earlier call is replaced, not added to.
  boost::filesystem::create_directory(root / "lmdb");
  write_file(root / "lmdb/stale", "x");

  EXPECT_EQ(build_lmdb_dataset(dataset_settings(root.path()), samples, 3, root / "neg"), 4);
  EXPECT_FALSE(testing_support::file_exists(root / "lmdb/stale"));
  // The real LMDB backend, opened read-only, to check what the build left on disk.
  std::unique_ptr<caffe::db::DB> db(caffe::db::GetDB("lmdb"));
  db->Open(root / "lmdb", caffe::db::READ);
  std::unique_ptr<caffe::db::Cursor> cursor(db->NewCursor());
  int records = 0;
  int positives = 0;
  for (; cursor->valid(); cursor->Next()) {
    caffe::Datum datum;
    ASSERT_TRUE(datum.ParseFromString(cursor->value()));
    ++records;
    positives += datum.label();
  }
  // The cursor is released before its database.
  cursor.reset();
  db.reset();
  EXPECT_EQ(records, 4);
  EXPECT_EQ(positives, 1);

  // Both lists empty means no entries, so the build reports -1.
  write_file(root / "pos.txt", "");
  write_file(root / "neg", "");
  EXPECT_EQ(build_lmdb_dataset(dataset_settings(root.path()), samples, 3, root / "neg"), -1);
}

// After a power cut the window files of a chunk can be there but empty:
// they are never samples. A dataset left with one class is stored and
// counted, and said to be of one class.
TEST(DatasetBuilderTest, EmptiedWindowFilesAreNoSamplesAndOneClassIsCounted) {
  // First run: neg_a is empty and neg_b holds 3 values, so neither is a sample. With ratio 1, W =
  // 1 x 1 - 2 = -1 adds one positive copy, so 2 records are stored. Second run: 1_5000 is now
  // empty, so it and its top-up copy fail and only neg_a is stored.
  TempDir root;
  const std::string samples = root / "chunk0";
  boost::filesystem::create_directory(samples);
  write_file(samples + "/1_5000", window_text(pickup_window()));
  write_file(samples + "/neg_a", "");
  write_file(samples + "/neg_b", "0.5,0.5,0.5\n");  // cut short
  write_file(root / "pos.txt", "1_5000 1\n");
  write_file(root / "neg", "neg_a 0\r\nneg_b 0\r\n");
  // Stdout is captured here to find the one-class message.
  testing::internal::CaptureStdout();
  int32_t stored = build_lmdb_dataset(dataset_settings(root.path()), samples, 1, root / "neg");
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "no negative sample could be read; the dataset holds one class\n"),
            std::string::npos);
  EXPECT_EQ(stored, 2);  // the pick-up and its top-up copy

  write_file(samples + "/neg_a", window_text(std::vector<float>(120, 0.25f)));
  write_file(samples + "/1_5000", "");
  testing::internal::CaptureStdout();
  stored = build_lmdb_dataset(dataset_settings(root.path()), samples, 1, root / "neg");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("no positive sample could be read"),
            std::string::npos);
  // Only neg_a: neg_b is still cut short.
  EXPECT_EQ(stored, 1);
}

}  // namespace
}  // namespace kelmo
