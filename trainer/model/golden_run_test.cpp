// Holds what one extraction and one dataset build write on a small
// generated device to the bytes of a reference run kept in
// testdata/golden_run.txt: every window file, both list files, the merged
// list and every LMDB record. Work on the speed of these stages must leave
// their output exactly as it was.
//
// After an intended change of the output, rewrite the reference by
// running this test with KELMO_WRITE_GOLDEN set to the path of
// trainer/model/testdata/golden_run.txt in the source tree,
// and say in the commit why the bytes changed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "caffe/common.hpp"
#include "caffe/util/db.hpp"
#include "files/testing/test_support.h"
#include "model/dataset_builder.h"
#include "samples/event_extraction.h"

namespace kelmo {
namespace {

using testing_support::list_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A small generator of its own, so that the device is the same on every
// platform and standard library.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t next(uint32_t bound) {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 8) % bound;
  }

 private:
  uint32_t state_;
};

// A value given in hundredths, in one of the spellings a database or a
// chunk may hold.
std::string spell(int hundredths, uint32_t style) {
  char text[48];
  const int whole = hundredths / 100;
  const int part = std::abs(hundredths % 100);
  const char* sign = hundredths < 0 && whole == 0 ? "-" : "";
  switch (style % 6) {
    case 0:
      std::snprintf(text, sizeof text, "%s%d.%02d", sign, whole, part);
      break;
    case 1:
      std::snprintf(text, sizeof text, "%de-2", hundredths);
      break;
    case 2:
      std::snprintf(text, sizeof text, "%s%d.%d", sign, whole, part / 10);
      break;
    case 3:
      std::snprintf(text, sizeof text, "%d", whole);
      break;
    case 4:
      std::snprintf(text, sizeof text, "%s%d.%02d0000001", sign, whole, part);
      break;
    default:
      std::snprintf(text, sizeof text, "%.3fE+1", static_cast<double>(hundredths) / 1000.0);
      break;
  }
  return text;
}

struct Row {
  int64_t ts;
  int type;
  int sensor;
  std::string data;
};

// The readings of one sensor of one event: accelerometer y stays near 3
// (below zero for a rejected pick-up) while z rises and falls by 6, so
// that most windows pass the positive-sample check.
std::string readings(Lcg& lcg, int sensor, int count, bool rejected, int flaw) {
  std::string data;
  for (int k = 0; k < count; ++k) {
    const int swing = k % 8 < 4 ? k % 8 : 8 - k % 8;
    int x = static_cast<int>(lcg.next(400)) - 200;
    int y = 300 + static_cast<int>(lcg.next(60));
    int z = 900 + 150 * swing + static_cast<int>(lcg.next(30));
    if (rejected) y = -y;
    if (sensor == 4) {
      x /= 3;
      y = static_cast<int>(lcg.next(500)) - 250;
      z = static_cast<int>(lcg.next(500)) - 250;
    }
    const uint32_t style = lcg.next(6);
    if (flaw == 1 && k == 5) {
      data += "no comma here\n";
    } else if (flaw == 2 && k == 7) {
      data += spell(x, style) + "," + spell(y, style) + "\n";
    } else if (flaw == 3 && k == 9) {
      data += spell(x, style) + "," + spell(y, style) + "," + spell(z, style) + ",77\n";
    } else {
      data += spell(x, style) + "," + spell(y, style) + "," + spell(z, 0) + "\n";
    }
  }
  // One event's text lacks its last line feed, and so its last reading.
  if (flaw == 4) data.pop_back();
  return data;
}

// Events of types 0, 1 and 2 with both sensors, others that are read but
// never cut, a duplicate row and a pair of lists of different lengths.
// Timestamps of three and four digits sort as text.
std::vector<Row> device_rows() {
  Lcg lcg(20240611);
  std::vector<Row> rows;
  const int64_t stamps[] = {985, 990, 995, 1000, 1005, 1010, 1015, 1020, 1025, 1030};
  for (size_t event = 0; event < sizeof stamps / sizeof stamps[0]; ++event) {
    const int64_t ts = stamps[event];
    const int type = event % 5 == 4 ? 2 : static_cast<int>(event % 2);
    const int count = 21 + static_cast<int>(lcg.next(14));
    const bool rejected = event % 4 == 3;
    const int flaw = static_cast<int>(event % 6);
    const int gyro_count = event == 6 ? count + 1 : count;
    rows.push_back(Row{ts, type, 1, readings(lcg, 1, count, rejected, flaw)});
    rows.push_back(Row{ts, type, 4, readings(lcg, 4, gyro_count, rejected, flaw)});
    if (event == 2) rows.push_back(Row{ts, type, 1, readings(lcg, 1, count + 5, false, 0)});
    if (event == 3) rows.push_back(Row{ts, 7, 1, readings(lcg, 1, count, false, 0)});
    if (event == 5) rows.push_back(Row{ts, type, 3, readings(lcg, 1, count, false, 0)});
    if (event == 8) rows.push_back(Row{ts, (type + 1) % 3, 1, readings(lcg, 1, count, false, 0)});
    if (event == 8) rows.push_back(Row{ts, (type + 1) % 3, 4, readings(lcg, 4, count, false, 0)});
  }
  return rows;
}

void write_event_database(const std::string& path) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  ASSERT_EQ(sqlite3_exec(db.get(),
                         "CREATE TABLE event_table (event_ts INTEGER, event_type INTEGER, "
                         "sensor_type INTEGER, sensor_data TEXT)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (const Row& row : device_rows()) {
    const std::string insert = "INSERT INTO event_table VALUES (" + std::to_string(row.ts) + ", " +
                               std::to_string(row.type) + ", " + std::to_string(row.sensor) +
                               ", '" + row.data + "')";
    ASSERT_EQ(sqlite3_exec(db.get(), insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
}

// Negative windows as a chunk brings them, in the spellings its files may
// hold: line ends with a carriage return, blanks after commas, exponents,
// a number that underflows, and the ones that are refused (an empty field,
// a value too large for a float, a hexadecimal number, a 21st line).
void write_negatives(const std::string& dir, const std::string& list_path) {
  Lcg lcg(777);
  std::string list;
  for (int file = 0; file < 24; ++file) {
    std::string text;
    for (int line = 0; line < 20; ++line) {
      for (int axis = 0; axis < 6; ++axis) {
        const int value = static_cast<int>(lcg.next(2000)) - 1000;
        std::string spelled = spell(value, lcg.next(6));
        if (file == 3 && line == 4 && axis == 2) spelled = "+.5";
        if (file == 4 && line == 0 && axis == 0) spelled = "1e-60";
        if (file == 5 && line == 10 && axis == 3) spelled = "";
        if (file == 6 && line == 2 && axis == 1) spelled = "1e60";
        if (file == 7 && line == 3 && axis == 0) spelled = "0x1p3";
        if (file == 8 && line == 19 && axis == 5) spelled = "7.";
        if (axis > 0) text += file % 3 == 1 ? ", " : ",";
        text += spelled;
      }
      text += file % 4 == 2 ? "\r\n" : "\n";
    }
    if (file == 9) text += "1,2,3,4,5,6\n";
    if (file == 10) text.pop_back();
    const std::string name = "neg_" + std::to_string(file);
    write_file(dir + name, text);
    // Only lines whose next-to-last character is "0" are selected.
    list += file % 7 == 6 ? name + " 0\n" : name + " 0\r\n";
  }
  list += "../outside 0\r\nmissing_file 0\r\n";
  write_file(list_path, list);
}

// 64-bit FNV-1a: enough to tell any change of a file's bytes.
std::string digest(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%zu %016llx", bytes.size(),
                static_cast<unsigned long long>(hash));
  return text;
}

// One line per file and record written, in a fixed order.
std::string run_and_describe() {
  TempDir root;
  const std::string chunk = root / "data/chunk3/";
  Settings settings;
  settings.insert("ROOT_DIR", root.path());
  settings.insert("DB_NAME", "events.db");
  settings.insert("WINDOW_SIZE", "20");
  settings.insert("FILE_LIST_SQL", "file_list_sql.txt");
  settings.insert("FILE_LIST_SQL_EVT2", "file_list_sql_evt2.txt");
  settings.insert("FILE_LIST_ALL", "file_list_all.txt");
  settings.insert("LMDB_DIR", "lmdb/");
  settings.insert("MAX_CURRENT_SAMPLE_AMOUNT", "8");
  write_event_database(root / "events.db");
  boost::filesystem::create_directories(chunk);
  write_negatives(chunk, root / "data/chunk3_neg.txt");

  std::ostringstream out;
  out << "events " << extract_event_windows(settings, chunk, 900, 1100) << '\n';
  std::srand(4242);
  caffe::Caffe::set_random_seed(99);
  out << "stored "
      << build_lmdb_dataset(settings, root / "data/chunk3", 2, root / "data/chunk3_neg.txt")
      << '\n';

  for (const std::string& name : list_files(chunk)) {
    out << "file " << name << ' ' << digest(read_file(chunk + name)) << '\n';
  }
  for (const char* list : {"file_list_sql.txt", "file_list_sql_evt2.txt", "file_list_all.txt"}) {
    out << "list " << list << ' ' << digest(read_file(root / list)) << '\n';
  }
  std::unique_ptr<caffe::db::DB> db(caffe::db::GetDB("lmdb"));
  db->Open(root / "lmdb/", caffe::db::READ);
  std::unique_ptr<caffe::db::Cursor> cursor(db->NewCursor());
  for (cursor->SeekToFirst(); cursor->valid(); cursor->Next()) {
    out << "record " << cursor->key() << ' ' << digest(cursor->value()) << '\n';
  }
  return out.str();
}

TEST(GoldenRunTest, ExtractionAndDatasetBuildWriteTheReferenceBytes) {
  const std::string described = run_and_describe();
  if (const char* target = std::getenv("KELMO_WRITE_GOLDEN")) {
    write_file(target, described);
    GTEST_SKIP() << "reference rewritten: " << target;
  }
  const std::string golden = read_file(std::string(KELMO_MODEL_TESTDATA_DIR) + "/golden_run.txt");
  ASSERT_FALSE(golden.empty());
  // Line by line, so that a failure names the first file that differs.
  std::istringstream expected(golden);
  std::istringstream actual(described);
  std::string want;
  std::string got;
  int line = 0;
  while (std::getline(expected, want)) {
    ++line;
    ASSERT_TRUE(std::getline(actual, got)) << "output ends before reference line " << line;
    ASSERT_EQ(got, want) << "reference line " << line;
  }
  EXPECT_FALSE(std::getline(actual, got)) << "more output than the reference: " << got;
}

}  // namespace
}  // namespace kelmo
