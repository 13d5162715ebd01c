// Measures, on the reference network and database:
//  - training: the reference Adam solver run for 20000 iterations (one
//    snapshot at the end), in iterations per second;
//  - peak resident memory of the process after training (getrusage);
//  - one deploy forward pass of a single sample, in microseconds.
// It works in a temporary copy of the reference files (LMDB needs a
// writable directory) and prints the figures on standard output.
#include <sys/resource.h>
#include <unistd.h>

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

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double PeakResidentMiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

double TrainIterationsPerSecond() {
  caffe::SolverParameter param;
  caffe::ReadSolverParamsFromTextFileOrDie("solver_2000.prototxt", &param);
  param.set_max_iter(kTrainIterations);
  param.set_snapshot(kTrainIterations);
  param.set_display(0);
  std::unique_ptr<caffe::Solver<float>> solver(caffe::SolverRegistry<float>::CreateSolver(param));
  const Clock::time_point start = Clock::now();
  solver->Solve();
  return kTrainIterations / Seconds(start);
}

double ForwardMicroseconds() {
  caffe::Net<float> net("deploy.prototxt", caffe::TEST);
  net.CopyTrainedLayersFrom("snapshots/tiny_iter_2000.caffemodel");
  caffe::Blob<float>* input = net.input_blobs()[0];
  input->Reshape(1, 1, 1, 120);
  net.Reshape();
  float* x = input->mutable_cpu_data();
  for (int i = 0; i < 120; ++i) x[i] = 0.01f * i;
  volatile float sink = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kForwardPasses; ++i) {
    x[i % 120] += 1e-6f;  // a changing input, as in real use
    sink = sink + net.Forward()[0]->cpu_data()[0];
  }
  return Seconds(start) * 1e6 / kForwardPasses;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path source = argc > 1 ? fs::path(argv[1]) : fs::path(CAFFE_TESTDATA_DIR);
  std::string pattern = (fs::temp_directory_path() / "bench_caffe_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  fs::copy(source, work, fs::copy_options::recursive);
  fs::current_path(work);

  caffe::Caffe::set_mode(caffe::Caffe::CPU);
  const double iterations_per_second = TrainIterationsPerSecond();
  const double peak_mib = PeakResidentMiB();
  const double forward_us = ForwardMicroseconds();

  std::printf("training: %d iterations, %.0f iterations/s\n", kTrainIterations,
              iterations_per_second);
  std::printf("peak resident memory after training: %.1f MiB\n", peak_mib);
  std::printf("deploy forward, one sample: %.3f us\n", forward_us);

  fs::current_path(source);
  fs::remove_all(work);
  return 0;
}
