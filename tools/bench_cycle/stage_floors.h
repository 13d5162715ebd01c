// The floors bench_cycle holds the stages of a cycle to: what the files a
// stage wrote or read cost at the least, and what its trainings cost alone.
#ifndef KELMO_TOOLS_BENCH_CYCLE_STAGE_FLOORS_H_
#define KELMO_TOOLS_BENCH_CYCLE_STAGE_FLOORS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"

namespace kelmo {

// The files one call of a stage wrote or read, compactly: the recording
// must not weigh on the memory the cycle is measured with.
struct CallFiles {
  std::string dir;
  std::string names;  // each name followed by "\n"
  std::vector<uint32_t> sizes;

  size_t count() const { return sizes.size(); }
};

// Wall and CPU seconds of the process.
struct Seconds {
  double wall = 0.0;
  double cpu = 0.0;
};

// The regular files that the lines of the list files at `list_paths` name
// inside `dir` (a line is a name, a space and a label), with their sizes
// now. Lines starting with `skip_first`, when it is not 0, are left out.
CallFiles listed_files(const std::string& dir, const std::vector<std::string>& list_paths,
                       char skip_first = 0);

// Wall and CPU seconds a bare loop takes to create (or truncate), write
// and close files of the recorded sizes, call by call, beside the recorded
// ones: each file's twin is its path with "~floor" appended. The twins
// stay between calls, so that a name written twice is overwritten as the
// cycle did, and are removed, with directories that had to be made for
// them, after the last call.
// The process's CPU time so far, in seconds.
double process_cpu_seconds();

Seconds write_floor_seconds(const std::vector<CallFiles>& calls);

// Wall and CPU seconds a bare loop takes to open, read to its end and
// close each file.
Seconds read_floor_seconds(const std::vector<CallFiles>& calls);

// Wall and CPU seconds `trainings` runs of the device's solver take alone,
// on the dataset that is there now; their snapshots go to a scratch
// directory.
Seconds training_alone_seconds(const Settings& settings, int trainings);

}  // namespace kelmo

#endif  // KELMO_TOOLS_BENCH_CYCLE_STAGE_FLOORS_H_
