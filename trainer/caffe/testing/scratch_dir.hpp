// Test support: a private copy of the reference files in a temporary
// directory that is also the working directory while it lives (the
// descriptions name their files relative to it, and LMDB needs a writable
// directory for its lock file).
#ifndef CAFFE_TESTING_SCRATCH_DIR_HPP_
#define CAFFE_TESTING_SCRATCH_DIR_HPP_

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace caffe {
namespace testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

struct ReferenceRecord {
  std::string key;
  int label;
  float prob;
};
// The key, label and deploy probability of every record (probs_all.txt).
std::vector<ReferenceRecord> ReadReferenceProbabilities();

}  // namespace testing
}  // namespace caffe

#endif  // CAFFE_TESTING_SCRATCH_DIR_HPP_
