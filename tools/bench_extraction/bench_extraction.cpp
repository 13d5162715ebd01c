// Measures the event extraction on a generated event database: rows read
// per second, window files written per second against the rate of a bare
// create-write-close loop on the same disk, and peak memory against the
// text size of the rows read.
//
//   bench_extraction [--dir DIR] [--rows N] [--max-events N] [--rounds N]
//
// DIR (default ./bench_extraction.tmp) is created, used and removed.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "samples/event_extraction.h"

namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFirstTs = 1700000000000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::cerr << "sqlite: " << sqlite3_errmsg(db) << "\n";
    std::exit(1);
  }
}

// Events of 30 to 60 readings per sensor, one accelerometer and one
// gyroscope row each, a second apart.
void generate_database(const std::string& path, uint64_t rows) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  exec(db,
       "CREATE TABLE event_table (event_ts INTEGER, event_type INTEGER, sensor_type INTEGER, "
       "sensor_data TEXT)");
  exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO event_table VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> readings(30, 60);
  std::normal_distribution<double> value(0.0, 4.0);
  std::string data;
  char reading[96];
  for (uint64_t event = 0; event < rows / 2; ++event) {
    const int count = readings(random);
    const int type = event % 10 == 9 ? 2 : static_cast<int>(event % 2);
    for (const int sensor : {1, 4}) {
      data.clear();
      for (int k = 0; k < count; ++k) {
        std::snprintf(reading, sizeof reading, "%.6g,%.6g,%.6g\n", value(random), value(random),
                      value(random));
        data += reading;
      }
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(kFirstTs + event * 1000));
      sqlite3_bind_int(insert, 2, type);
      sqlite3_bind_int(insert, 3, sensor);
      sqlite3_bind_text(insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

// The bare loop: create, write and close `count` files of `contents`.
double raw_files_per_second(const std::string& dir, const std::string& contents, size_t count) {
  fs::remove_all(dir);
  fs::create_directory(dir);
  ::sync();
  const Clock::time_point start = Clock::now();
  std::string path = dir + "/f_";
  const size_t base = path.size();
  for (size_t i = 0; i < count; ++i) {
    path.resize(base);
    path += std::to_string(i);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, contents.data(), contents.size()) < 0) std::exit(1);
    ::close(fd);
  }
  const double rate = static_cast<double>(count) / seconds_since(start);
  fs::remove_all(dir);
  return rate;
}

std::string read_whole(const std::string& path) {
  std::string contents;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return contents;
  char buffer[8192];
  size_t size;
  while ((size = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, size);
  std::fclose(file);
  return contents;
}

size_t count_files(const std::string& dir) {
  size_t files = 0;
  for (fs::directory_iterator it(dir), end; it != end; ++it) ++files;
  return files;
}

struct Options {
  std::string dir = "bench_extraction.tmp";
  uint64_t rows = 200000;
  std::string max_events = "4000";
  int rounds = 3;
};

// False on an argument it does not know.
bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) {
      options.dir = argv[i + 1];
    } else if (std::strcmp(argv[i], "--rows") == 0) {
      options.rows = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--rounds") == 0) {
      options.rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--max-events") == 0) {
      options.max_events = argv[i + 1];
    } else {
      return false;
    }
  }
  return true;
}

// Writes the windows of `events` `rounds` times, each against the bare
// loop, and returns the ratios of their rates. The disk's rate drifts with
// its write-back, so window writing and the bare loop take turns, each
// starting from a synced disk.
std::vector<double> window_rate_ratios(const kelmo::EventRows& events,
                                       const kelmo::Settings& settings, const std::string& root,
                                       int rounds) {
  const std::string dest = root + "chunk0/";
  std::vector<double> ratios;
  const std::string sample_name = "0_" + std::to_string(kFirstTs) + "00";
  std::string sample;
  size_t windows = 0;
  for (int round = 1; round <= rounds; ++round) {
    // Even rounds run the bare loop first, so that neither side always
    // follows the other's clean-up.
    double raw_rate = 0;
    if (round % 2 == 0) raw_rate = raw_files_per_second(root + "raw", sample, windows);
    ::sync();
    std::cout.setstate(std::ios::failbit);
    const Clock::time_point start = Clock::now();
    kelmo::write_event_windows(events, dest, settings);
    const double write_seconds = seconds_since(start);
    std::cout.clear();
    windows = count_files(dest);
    sample = read_whole(dest + sample_name);
    fs::remove_all(dest);
    if (round % 2 == 1) raw_rate = raw_files_per_second(root + "raw", sample, windows);
    const double window_rate = static_cast<double>(windows) / write_seconds;
    ratios.push_back(window_rate / raw_rate);
    std::printf(
        "round %d: %zu window files of %zu bytes at %.0f files/s; bare loop %.0f "
        "files/s; ratio %.0f %%\n",
        round, windows, sample.size(), window_rate, raw_rate, 100 * ratios.back());
  }
  return ratios;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::cerr << "usage: bench_extraction [--dir DIR] [--rows N] [--max-events N] [--rounds N]\n";
    return 2;
  }
  const uint64_t rows = options.rows;
  const int rounds = options.rounds;
  std::string dir = options.dir;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show up as they come
  dir = fs::absolute(dir).string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string root = dir + "/";

  std::cerr << "generating " << rows << " event rows...\n";
  generate_database(root + "events.db", rows);

  kelmo::Settings settings;
  settings.insert("ROOT_DIR", root);
  settings.insert("DB_NAME", "events.db");
  settings.insert("WINDOW_SIZE", "20");
  settings.insert("FILE_LIST_SQL", "pos_list.txt");
  settings.insert("FILE_LIST_SQL_EVT2", "evt2_list.txt");
  settings.insert("MAX_CURRENT_SAMPLE_AMOUNT", options.max_events);
  const long rss_before_kb = peak_rss_kb();

  // The extraction's progress lines would drown the figures.
  std::cout.setstate(std::ios::failbit);
  const Clock::time_point start = Clock::now();
  const kelmo::EventRows events = kelmo::read_event_rows(root + "events.db", 0, UINT64_MAX);
  const double read_seconds = seconds_since(start);
  std::cout.clear();
  const double text_mb = static_cast<double>(events.text_bytes) / 1e6;
  std::printf("rows read:            %llu in %.2f s = %.0f rows/s\n",
              static_cast<unsigned long long>(events.row_count), read_seconds,
              static_cast<double>(events.row_count) / read_seconds);
  std::printf("text of rows read:    %.1f MB\n", text_mb);

  std::vector<double> ratios = window_rate_ratios(events, settings, root, rounds);
  std::sort(ratios.begin(), ratios.end());
  std::printf("window rate / bare:   %.0f %% median of %d rounds (target >= 60 %%)\n",
              100 * ratios[ratios.size() / 2], rounds);
  const double peak_mb = static_cast<double>(peak_rss_kb()) * 1024 / 1e6;
  std::printf(
      "peak memory:          %.1f MB (%.1f MB before reading) = %.2f x row text "
      "(target < 6)\n",
      peak_mb, static_cast<double>(rss_before_kb) * 1024 / 1e6, peak_mb / text_mb);
  fs::remove_all(dir);
  return 0;
}
