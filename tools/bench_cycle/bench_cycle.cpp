// Benchmark of whole training cycles (not a test): generates the demo
// device under the build's DEVICE_ROOT with its default settings, runs
// pickup_trainer's cycle in this process several times in a row (removing
// the success marker between runs, as a wake event would) and prints for
// each cycle the time spent in each stage, the cycle's wall time and the
// peak resident memory. Then it scores the installed model on a device
// generated with another seed.
//
//   bench_cycle [--seed N] [--other-seed M] [--cycles N] [--verbose]
//               [-- GENERATOR_OPTION...]
//
// Options after "--" go to make_demo_device, for settings other than the
// defaults (--train-from-installed-model 0, say).
//
// After each cycle, in the same run and so under the same load, it
// measures the floor each stage is held to and prints the ratio:
//   - extraction: a bare loop that creates, writes and closes as many
//     files of the same sizes in the same directories as the cycle's
//     extractions wrote;
//   - dataset build: a bare loop that opens, reads and closes the sample
//     files the cycle's builds read;
//   - whole cycle: its trainings run alone, on the solver and the dataset
//     the cycle leaves, as often as the cycle trained.
// The last lines give the medians of the ratios over the cycles.
//
// A stage's time excludes the stages it calls (the promotion calls the
// evaluation, the extraction and the export), so the rows add up. Beside
// the wall time stands the process's CPU time: on a shared machine the
// wall time also counts the moments other processes ran instead, and the
// file system's waits.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "base/device_paths.h"
#include "cycle/cycle_driver.h"
#include "cycle/product_stages.h"
#include "model_scoring.h"
#include "stage_floors.h"

namespace kelmo {
namespace {

using Clock = std::chrono::steady_clock;

// Wall and CPU seconds.
struct Span {
  double wall = 0.0;
  double cpu = 0.0;
};

Span operator-(const Span& a, const Span& b) {
  return Span{a.wall - b.wall, a.cpu - b.cpu};
}

Span& operator+=(Span& a, const Span& b) {
  a.wall += b.wall;
  a.cpu += b.cpu;
  return a;
}

Span now_span() {
  return Span{std::chrono::duration<double>(Clock::now().time_since_epoch()).count(),
              process_cpu_seconds()};
}

// Wall time per stage, each call's time less that of the calls it made.
class StageClock {
 public:
  template <typename Work>
  auto time(const std::string& stage, Work work) {
    nested_.push_back(Span());
    struct Finish {
      StageClock& clock;
      const std::string& stage;
      Span start;
      ~Finish() { clock.finish(stage, start); }
    } finish{*this, stage, now_span()};
    return work();
  }

  // Wall and CPU time of `stage`, and how often it ran.
  Span spent(const std::string& stage) const {
    const auto found = totals_.find(stage);
    return found == totals_.end() ? Span() : found->second.spent;
  }
  int calls(const std::string& stage) const {
    const auto found = totals_.find(stage);
    return found == totals_.end() ? 0 : found->second.calls;
  }

  // The stages' rows; `floors` maps a stage to its floor.
  void print(const Span& whole, const std::map<std::string, Span>& floors) const {
    std::printf("  %-16s %8s %8s %7s %8s %8s %6s %6s\n", "stage", "wall s", "CPU s", "wall %",
                "floor s", "fl CPU s", "wall x", "CPU x");
    Span counted;
    for (const char* stage : {"chunk unpacking", "descriptions", "extraction", "dataset build",
                              "training", "evaluation", "promotion", "export"}) {
      const Span stage_spent = spent(stage);
      counted += stage_spent;
      print_row(stage, stage_spent, 100.0 * stage_spent.wall / whole.wall, floors);
      std::printf("  (%d calls)\n", calls(stage));
    }
    const Span rest = whole - counted;
    print_row("rest of driver", rest, 100.0 * rest.wall / whole.wall, floors);
    std::printf("  (settings, status, model copies)\n");
    print_row("whole cycle", whole, 100.0, floors);
    std::printf("  (floor: its trainings alone)\n");
  }

 private:
  static void print_row(const char* stage, const Span& spent, double percent,
                        const std::map<std::string, Span>& floors) {
    std::printf("  %-16s %8.3f %8.3f %6.1f%%", stage, spent.wall, spent.cpu, percent);
    const auto floor = floors.find(stage);
    if (floor == floors.end()) {
      std::printf(" %8s %8s %6s %6s", "", "", "", "");
      return;
    }
    std::printf(" %8.3f %8.3f %6.2f %6.2f", floor->second.wall, floor->second.cpu,
                spent.wall / floor->second.wall, spent.cpu / floor->second.cpu);
  }

  struct Totals {
    Span spent;
    int calls = 0;
  };

  void finish(const std::string& stage, const Span& start) {
    const Span elapsed = now_span() - start;
    const Span inner = nested_.back();
    nested_.pop_back();
    Totals& totals = totals_[stage];
    totals.spent += elapsed - inner;
    ++totals.calls;
    if (!nested_.empty()) nested_.back() += elapsed;
  }

  std::map<std::string, Totals> totals_;
  std::vector<Span> nested_;
};

CycleStages timed(const CycleStages& real, StageClock& clock) {
  CycleStages stages;
  stages.write_net_descriptions = [&real, &clock] {
    clock.time("descriptions", [&] { real.write_net_descriptions(); });
  };
  stages.extract_event_windows = [&real, &clock](const std::string& dir, uint64_t from,
                                                 uint64_t to) {
    return clock.time("extraction", [&] { return real.extract_event_windows(dir, from, to); });
  };
  stages.build_lmdb_dataset = [&real, &clock](const std::string& dir, int32_t ratio,
                                              const std::string& negatives) {
    return clock.time("dataset build",
                      [&] { return real.build_lmdb_dataset(dir, ratio, negatives); });
  };
  stages.train_network = [&real, &clock] { clock.time("training", [&] { real.train_network(); }); };
  stages.evaluate_model = [&real, &clock](const std::string& weights, const std::string& dir) {
    return clock.time("evaluation", [&] { return real.evaluate_model(weights, dir); });
  };
  stages.export_weights = [&real, &clock](const std::string& weights) {
    clock.time("export", [&] { real.export_weights(weights); });
  };
  stages.finish_cycle = [&real, &clock](CycleContext& cycle, const CycleStages& inner) {
    return clock.time("promotion", [&] { return real.finish_cycle(cycle, inner); });
  };
  return stages;
}

// What a cycle's extractions wrote and its dataset builds read, call by
// call, for the floors.
struct CycleFiles {
  std::vector<CallFiles> written;
  std::vector<CallFiles> read;
  int trainings = 0;
};

// Records, outside the stages' timing, the files each call wrote or read.
CycleStages recorded(const CycleStages& timed_stages, CycleFiles& files) {
  CycleStages stages = timed_stages;
  stages.extract_event_windows = [&timed_stages, &files](const std::string& dir, uint64_t from,
                                                         uint64_t to) {
    const int32_t count = timed_stages.extract_event_windows(dir, from, to);
    if (count != -1) {
      const Settings settings = load_settings();
      const std::string& root = settings.at("ROOT_DIR");
      files.written.push_back(listed_files(
          dir, {root + settings.at("FILE_LIST_SQL"), root + settings.at("FILE_LIST_SQL_EVT2")}));
    }
    return count;
  };
  stages.build_lmdb_dataset = [&timed_stages, &files](const std::string& dir, int32_t ratio,
                                                      const std::string& negatives) {
    const int32_t records = timed_stages.build_lmdb_dataset(dir, ratio, negatives);
    const Settings settings = load_settings();
    files.read.push_back(
        listed_files(dir + "/", {settings.at("ROOT_DIR") + settings.at("FILE_LIST_ALL")}, '2'));
    return records;
  };
  stages.train_network = [&timed_stages, &files] {
    timed_stages.train_network();
    ++files.trainings;
  };
  return stages;
}

// The process's anonymous resident memory (heap, stacks, the network's
// blobs), read every 20 ms on a thread of its own while it lives: the
// peak resident memory also counts the dataset's pages that a training
// maps, which are the file's and which the kernel takes back at will.
class AnonymousMemoryPeak {
 public:
  AnonymousMemoryPeak() : sampler_([this] { sample(); }) {}
  ~AnonymousMemoryPeak() {
    stop_ = true;
    sampler_.join();
  }
  double mib() const { return static_cast<double>(peak_kib_.load()) / 1024.0; }

 private:
  static long anonymous_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1) break;
    }
    std::fclose(status);
    return kib;
  }
  void sample() {
    while (!stop_) {
      const long kib = anonymous_kib();
      if (kib > peak_kib_) peak_kib_ = kib;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> peak_kib_{0};
  std::thread sampler_;
};

double peak_mib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string load_text() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", load[0], load[1], load[2]);
  return text;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

int generate(const std::string& root, int seed, const std::string& options = std::string()) {
  const std::string command = std::string(KELMO_DEMO_GENERATOR) + " --quiet --root '" + root +
                              "' --seed " + std::to_string(seed) + options;
  return std::system(command.c_str());
}

// The ratios of one cycle: each stage against its floor.
struct CycleRatios {
  Span extraction;  // wall and CPU ratios
  Span dataset_build;
  Span whole;
};

// Runs one cycle, prints its table and returns its ratios; none when the
// cycle trained nothing.
std::optional<CycleRatios> bench_one_cycle(int number, bool verbose, int* status) {
  StageClock clock;
  CycleFiles files;
  const CycleStages real = product_stages();
  const CycleStages timed_stages = timed(real, clock);
  const CycleStages stages = recorded(timed_stages, files);
  std::streambuf* saved = std::cout.rdbuf();
  if (!verbose) std::cout.rdbuf(nullptr);
  CycleEnvironment environment = product_environment();
  const std::function<bool(int)> unpack = environment.unpack_chunk;
  environment.unpack_chunk = [&clock, unpack](int index) {
    bool unpacked = false;
    clock.time("chunk unpacking", [&] { unpacked = unpack(index); });
    return unpacked;
  };
  boost::filesystem::remove(environment.success_marker);
  const Span start = now_span();
  *status = run_training_cycle(environment, stages);
  const Span whole = now_span() - start;
  std::cout.clear();
  std::cout.rdbuf(saved);
  const double cycle_peak = peak_mib(RUSAGE_SELF);

  std::map<std::string, Span> floors;
  const auto span_of = [](const Seconds& seconds) { return Span{seconds.wall, seconds.cpu}; };
  floors["extraction"] = span_of(write_floor_seconds(files.written));
  floors["dataset build"] = span_of(read_floor_seconds(files.read));
  if (files.trainings > 0) {
    std::cout.rdbuf(nullptr);
    floors["whole cycle"] = span_of(training_alone_seconds(load_settings(), files.trainings));
    std::cout.clear();
    std::cout.rdbuf(saved);
  }
  size_t written = 0;
  for (const CallFiles& call : files.written) written += call.count();
  size_t read = 0;
  for (const CallFiles& call : files.read) read += call.count();
  std::printf("cycle %d: exit %d, %zu window files written, %zu sample files read, %d trainings\n",
              number, *status, written, read, files.trainings);
  clock.print(whole, floors);
  std::printf(
      "  peak resident memory after the cycle: %.1f MiB (the tar that unpacks a chunk: "
      "%.1f MiB)\n",
      cycle_peak, peak_mib(RUSAGE_CHILDREN));
  if (files.trainings == 0 || floors["extraction"].wall <= 0.0 ||
      floors["dataset build"].wall <= 0.0) {
    return std::nullopt;
  }
  const auto ratio = [](const Span& spent, const Span& floor) {
    return Span{spent.wall / floor.wall, spent.cpu / floor.cpu};
  };
  CycleRatios ratios;
  ratios.extraction = ratio(clock.spent("extraction"), floors["extraction"]);
  ratios.dataset_build = ratio(clock.spent("dataset build"), floors["dataset build"]);
  ratios.whole = ratio(whole, floors["whole cycle"]);
  return ratios;
}

int run(int argc, char** argv) {
  int seed = 1;
  int other_seed = 2;
  int cycles = 5;
  bool verbose = false;
  std::string generator_options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      for (++i; i < argc; ++i) generator_options += std::string(" '") + argv[i] + "'";
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--other-seed") == 0 && i + 1 < argc) {
      other_seed = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
      cycles = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_cycle [--seed N] [--other-seed M] [--cycles N] [--verbose]"
                   " [-- GENERATOR_OPTION...]\n");
      return 2;
    }
  }
  const std::string device = KELMO_DEVICE_ROOT;
  if (device.empty()) {
    std::fprintf(stderr,
                 "bench_cycle: this build has no DEVICE_ROOT; it would use the device's "
                 "own files\n");
    return 2;
  }
  if (generate(device, seed, generator_options) != 0) return 1;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show up as they come

  std::printf("training cycles on the demo device (seed %d, %s); load average %s\n", seed,
              generator_options.empty() ? "default settings" : generator_options.c_str() + 1,
              load_text().c_str());
  const AnonymousMemoryPeak anonymous;
  std::vector<CycleRatios> all;
  int status = 0;
  for (int number = 1; number <= cycles; ++number) {
    int cycle_status = 0;
    const std::optional<CycleRatios> ratios = bench_one_cycle(number, verbose, &cycle_status);
    if (number == 1) status = cycle_status;
    if (ratios) all.push_back(*ratios);
  }
  std::printf("medians of %zu cycles that trained, wall and CPU; load average %s\n", all.size(),
              load_text().c_str());
  const auto print_median = [&all](const char* what, Span CycleRatios::*field) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const CycleRatios& ratios : all) {
      wall.push_back((ratios.*field).wall);
      cpu.push_back((ratios.*field).cpu);
    }
    std::printf("  %-34s %6.2f %6.2f\n", what, median(wall), median(cpu));
  };
  print_median("extraction / bare write loop:", &CycleRatios::extraction);
  print_median("dataset build / bare read loop:", &CycleRatios::dataset_build);
  print_median("whole cycle / its trainings alone:", &CycleRatios::whole);
  std::printf("peak resident memory of the process: %.1f MiB, of it anonymous: %.1f MiB\n",
              peak_mib(RUSAGE_SELF), anonymous.mib());

  const Settings settings = load_settings();
  const std::string model = settings.at("ROOT_DIR") + "current_best.caffemodel";
  char pattern[] = "/tmp/kelmo-other-device-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string other = pattern;
  if (generate(other, other_seed) == 0) {
    const DeviceScore score = score_on_device(settings, model, other);
    std::printf("installed model on a device generated with seed %d: %s\n", other_seed,
                describe_score(score).c_str());
  }
  boost::filesystem::remove_all(other);
  return status == 1 ? 0 : 1;
}

}  // namespace
}  // namespace kelmo

int main(int argc, char** argv) {
  return kelmo::run(argc, argv);
}
