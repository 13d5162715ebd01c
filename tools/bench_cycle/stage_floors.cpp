/*
 * Measures the least a cycle's stages could cost, to compare the stages against. listed_files
 * records which files a call wrote or read, and how big they are, as one newline-joined string
 * plus a size vector. for_each_file walks that record back in order. The write floor times
 * creating same-sized "~floor" twins, and the read floor times reading the recorded files. The
 * training floor times the device's solver runs alone. Each floor times only the bare loop of each
 * call with a Stopwatch, adding wall and CPU seconds to one running total.
 */
#include "stage_floors.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <set>

#include <boost/filesystem.hpp>
#include <boost/shared_ptr.hpp>

#include "caffe/caffe.hpp"

namespace kelmo {
namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

// Measures from its making to each add_to.
class Stopwatch {
 public:
  Stopwatch() : wall_(Clock::now()), cpu_(process_cpu_seconds()) {}
  // Measures from construction, not from the last call, so each Stopwatch is made fresh for each
  // span it times.
  void add_to(Seconds& seconds) const {
    seconds.wall += std::chrono::duration<double>(Clock::now() - wall_).count();
    seconds.cpu += process_cpu_seconds() - cpu_;
  }

 private:
  Clock::time_point wall_;
  double cpu_;
};

}  // namespace

CallFiles listed_files(const std::string& dir, const std::vector<std::string>& list_paths,
                       char skip_first) {
  CallFiles files;
  files.dir = dir;
  std::string path;
  for (const std::string& list_path : list_paths) {
    std::ifstream list(list_path);
    std::string line;
    while (std::getline(list, line)) {
      if (skip_first != 0 && !line.empty() && line[0] == skip_first) continue;
      // Keeps what comes before the last space: "a/b.txt 1" gives "a/b.txt", and a line with no
      // space is kept whole.
      const std::string name = line.substr(0, line.rfind(' '));
      path = dir + name;
      struct stat info;
      // Listed names that are missing or not regular files at scan time are left out, so names and
      // sizes stay in step.
      if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      files.names += name;
      files.names += '\n';
      files.sizes.push_back(static_cast<uint32_t>(info.st_size));
    }
  }
  return files;
}

namespace {

// Calls `take` with the path and size of each file of `call`.
template <typename Take>
void for_each_file(const CallFiles& call, Take take) {
  std::string path = call.dir;
  size_t start = 0;
  for (const uint32_t size : call.sizes) {
    const size_t end = call.names.find('\n', start);
    // Cuts back to the directory part so one string buffer serves every file.
    path.resize(call.dir.size());
    path.append(call.names, start, end - start);
    take(path, size);
    start = end + 1;
  }
}

}  // namespace

Seconds write_floor_seconds(const std::vector<CallFiles>& calls) {
  std::set<std::string> twins;
  std::vector<std::string> made_dirs;
  // Files are written in 64 KiB pieces: a 150000-byte size takes 65536, 65536 and 18928.
  const std::string contents(1 << 16, '7');
  Seconds seconds;
  for (const CallFiles& call : calls) {
    // Only directories that had to be made here are recorded, so existing ones are never removed.
    if (!fs::exists(call.dir) && fs::create_directories(call.dir)) made_dirs.push_back(call.dir);
    const Stopwatch stopwatch;
    for_each_file(call, [&contents](const std::string& path, size_t size) {
      const int fd =
          ::open((path + "~floor").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) return;
      while (size > 0) {
        const size_t piece = size < contents.size() ? size : contents.size();
        if (::write(fd, contents.data(), piece) <= 0) break;
        size -= piece;
      }
      ::close(fd);
    });
    // Stops timing before the twins are recorded, so building the set is not counted.
    stopwatch.add_to(seconds);
    for_each_file(call,
                  [&twins](const std::string& path, size_t) { twins.insert(path + "~floor"); });
  }
  // Unlinking only after every call lets a name written again in a later call truncate its twin,
  // as the cycle would.
  for (const std::string& twin : twins) ::unlink(twin.c_str());
  for (const std::string& dir : made_dirs) fs::remove_all(dir);
  return seconds;
}

Seconds read_floor_seconds(const std::vector<CallFiles>& calls) {
  char buffer[4096];
  Seconds seconds;
  for (const CallFiles& call : calls) {
    const Stopwatch stopwatch;
    // Reads the recorded files themselves, and the recorded size is ignored because reading runs
    // to end of file.
    for_each_file(call, [&buffer](const std::string& path, size_t) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      ::close(fd);
    });
    stopwatch.add_to(seconds);
  }
  return seconds;
}

Seconds training_alone_seconds(const Settings& settings, int trainings) {
  const std::string solver_path = settings.at("ROOT_DIR") + settings.at("SOLVER_PROTOTXT_NAME");
  char pattern[] = "/tmp/kelmo-training-alone-XXXXXX";
  // Returns zero seconds if no scratch directory can be made.
  if (mkdtemp(pattern) == nullptr) return Seconds();
  Seconds seconds;
  for (int i = 0; i < trainings; ++i) {
    const Stopwatch stopwatch;
    caffe::SolverParameter param;
    // Parsing the solver file happens inside the timed span, so each training's seconds include
    // it.
    caffe::ReadSolverParamsFromTextFileOrDie(solver_path, &param);
    // Points the snapshots into the scratch directory, which is removed after the last training.
    param.set_snapshot_prefix(std::string(pattern) + "/alone");
    boost::shared_ptr<caffe::Solver<float> > solver(
        caffe::SolverRegistry<float>::CreateSolver(param));
    solver->Solve();
    stopwatch.add_to(seconds);
  }
  fs::remove_all(pattern);
  return seconds;
}

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  // Joins whole seconds and nanoseconds: 3 s and 250000000 ns give 3.25.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace kelmo
