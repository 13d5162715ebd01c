// Scratch directories and whole-file helpers shared by the trainer's unit
// tests of every layer.
#ifndef KELMO_TRAINER_FILES_TESTING_TEST_SUPPORT_H_
#define KELMO_TRAINER_FILES_TESTING_TEST_SUPPORT_H_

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

}  // namespace testing_support
}  // namespace kelmo

#endif  // KELMO_TRAINER_FILES_TESTING_TEST_SUPPORT_H_
