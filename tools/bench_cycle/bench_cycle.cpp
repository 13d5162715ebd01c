// Benchmark of one whole training cycle (not a test): generates the demo
// device under the build's DEVICE_ROOT with its default settings, runs
// pickup_trainer's cycle once in this process and prints the time spent in
// each stage, the cycle's wall time and the peak resident memory. Then it
// scores the installed model on a device generated with another seed.
//
//   bench_cycle [--seed N] [--other-seed M] [--verbose]
//
// A stage's time excludes the stages it calls (the promotion calls the
// evaluation, the extraction and the export), so the rows add up. Beside
// the wall time stands the process's CPU time: on a shared machine the
// wall time also counts the moments other processes ran instead, and the
// file system's waits.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "base/device_paths.h"
#include "cycle/cycle_driver.h"
#include "cycle/product_stages.h"
#include "model_scoring.h"

namespace kelmo {
namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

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
              cpu_seconds()};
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

  void print(const Span& whole) const {
    std::printf("  %-16s %8s %8s %7s\n", "stage", "wall s", "CPU s", "wall %");
    Span counted;
    for (const char* stage : {"chunk unpacking", "descriptions", "extraction", "dataset build",
                              "training", "evaluation", "promotion", "export"}) {
      const auto found = totals_.find(stage);
      const Span spent = found == totals_.end() ? Span() : found->second.spent;
      const int calls = found == totals_.end() ? 0 : found->second.calls;
      counted += spent;
      std::printf("  %-16s %8.3f %8.3f %6.1f%%  (%d calls)\n", stage, spent.wall, spent.cpu,
                  100.0 * spent.wall / whole.wall, calls);
    }
    const Span rest = whole - counted;
    std::printf("  %-16s %8.3f %8.3f %6.1f%%  (settings, status, model copies)\n", "rest of driver",
                rest.wall, rest.cpu, 100.0 * rest.wall / whole.wall);
    std::printf("  %-16s %8.3f %8.3f\n", "whole cycle", whole.wall, whole.cpu);
  }

 private:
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

double peak_mib(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int generate(const std::string& root, int seed) {
  const std::string command = std::string(KELMO_DEMO_GENERATOR) + " --quiet --root '" + root +
                              "' --seed " + std::to_string(seed);
  return std::system(command.c_str());
}

int run(int argc, char** argv) {
  int seed = 1;
  int other_seed = 2;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--other-seed") == 0 && i + 1 < argc) {
      other_seed = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else {
      std::fprintf(stderr, "usage: bench_cycle [--seed N] [--other-seed M] [--verbose]\n");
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
  if (generate(device, seed) != 0) return 1;

  StageClock clock;
  const CycleStages real = product_stages();
  const CycleStages stages = timed(real, clock);
  std::streambuf* saved = std::cout.rdbuf();
  if (!verbose) std::cout.rdbuf(nullptr);
  CycleEnvironment environment = product_environment();
  const std::function<void(int)> unpack = environment.unpack_chunk;
  environment.unpack_chunk = [&clock, unpack](int index) {
    clock.time("chunk unpacking", [&] { unpack(index); });
  };
  const Span start = now_span();
  const int status = run_training_cycle(environment, stages);
  const Span whole = now_span() - start;
  std::cout.clear();
  std::cout.rdbuf(saved);

  std::printf("one training cycle on the demo device (seed %d, default settings), exit %d\n", seed,
              status);
  clock.print(whole);
  std::printf("peak resident memory: %.1f MiB (the tar that unpacks a chunk: %.1f MiB)\n",
              peak_mib(RUSAGE_SELF), peak_mib(RUSAGE_CHILDREN));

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
