// Measures, on the reference network and database:
//  - training: the reference Adam solver run for 20000 iterations (one
//    snapshot at the end), in iterations per second;
//  - peak resident memory of the process after training (getrusage);
//  - one deploy forward pass of a single sample, in microseconds.
// Each measurement is taken three times and the best is printed, with the
// process's CPU time beside the wall time: on a shared machine the wall
// time also counts the moments other processes ran instead.
// It works in a temporary copy of the reference files (LMDB needs a
// writable directory) and prints the figures on standard output.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "caffe/caffe.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTrainIterations = 20000;
constexpr int kForwardPasses = 2000000;

constexpr int kRounds = 3;

double CpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// Wall and CPU seconds of one call of `work`.
struct Timing {
  double wall;
  double cpu;
};

template <typename Work>
Timing Time(Work work) {
  const Clock::time_point wall_start = Clock::now();
  const double cpu_start = CpuSeconds();
  work();
  return Timing{std::chrono::duration<double>(Clock::now() - wall_start).count(),
                CpuSeconds() - cpu_start};
}

template <typename Work>
Timing Best(Work work) {
  Timing best{1e30, 1e30};
  for (int round = 0; round < kRounds; ++round) {
    const Timing timing = Time(work);
    best.wall = std::min(best.wall, timing.wall);
    best.cpu = std::min(best.cpu, timing.cpu);
  }
  return best;
}

double PeakResidentMiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

void Train() {
  caffe::SolverParameter param;
  caffe::ReadSolverParamsFromTextFileOrDie("solver_2000.prototxt", &param);
  param.set_max_iter(kTrainIterations);
  param.set_snapshot(kTrainIterations);
  param.set_display(0);
  std::unique_ptr<caffe::Solver<float>> solver(caffe::SolverRegistry<float>::CreateSolver(param));
  solver->Solve();
}

Timing TimeForwardPasses() {
  caffe::Net<float> net("deploy.prototxt", caffe::TEST);
  net.CopyTrainedLayersFrom("snapshots/tiny_iter_2000.caffemodel");
  caffe::Blob<float>* input = net.input_blobs()[0];
  input->Reshape(1, 1, 1, 120);
  net.Reshape();
  float* x = input->mutable_cpu_data();
  for (int i = 0; i < 120; ++i) x[i] = 0.01f * i;
  volatile float sink = 0;
  return Best([&] {
    for (int i = 0; i < kForwardPasses; ++i) {
      x[i % 120] += 1e-6f;  // a changing input, as in real use
      sink = sink + net.Forward()[0]->cpu_data()[0];
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path(CAFFE_TESTDATA_DIR));
  std::string pattern = (fs::temp_directory_path() / "bench_caffe_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  fs::copy(source, work, fs::copy_options::recursive);
  fs::current_path(work);

  caffe::Caffe::set_mode(caffe::Caffe::CPU);
  // Solving includes building the network and the final snapshot, as in
  // a training run.
  const Timing training = Best(Train);
  const double peak_mib = PeakResidentMiB();
  const Timing forward = TimeForwardPasses();

  std::printf("training, %d iterations (best of %d): %.0f iterations/s (%.0f per CPU second)\n",
              kTrainIterations, kRounds, kTrainIterations / training.wall,
              kTrainIterations / training.cpu);
  std::printf("peak resident memory after training: %.1f MiB\n", peak_mib);
  std::printf("deploy forward, one sample (best of %d): %.3f us (%.3f us of CPU time)\n", kRounds,
              forward.wall * 1e6 / kForwardPasses, forward.cpu * 1e6 / kForwardPasses);

  fs::current_path(source);
  fs::remove_all(work);
  return 0;
}
