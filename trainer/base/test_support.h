// Helpers shared by the trainer's unit tests.
#ifndef KELMO_TRAINER_BASE_TEST_SUPPORT_H_
#define KELMO_TRAINER_BASE_TEST_SUPPORT_H_

#include <string>
#include <vector>

namespace kelmo {
namespace testing_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path with a trailing "/".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& contents);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
// Names of the regular files directly in `directory`, sorted.
std::vector<std::string> list_files(const std::string& directory);

// The text of a window file holding `values` (120 values in column
// order: 20 samples of each of the six axes in turn).
std::string window_text(const std::vector<float>& values);
// 120 values that pass the positive-sample check: accelerometer y rises
// from 3 to 8.5 and settles at 5, the other axes hold `level`.
std::vector<float> pickup_window(float level = 0.5f);

}  // namespace testing_support
}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_TEST_SUPPORT_H_
