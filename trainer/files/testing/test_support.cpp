/*
 * Makes scratch directories with mkdtemp and removes them with everything inside, and reads,
 * writes, tests for and lists whole files through the standard streams and std::filesystem.
 */
#include "files/testing/test_support.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace kelmo {
namespace testing_support {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelmo-test-XXXXXX").string();
  // mkdtemp fills in the six X's in place, so the pattern's buffer is changed through data(); a
  // null result throws.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The trailing "/" lets operator/ append a name directly.
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  // The error_code form keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool file_exists(const std::string& path) {
  std::error_code error;
  // The error_code overload gives false on an error instead of throwing.
  return fs::exists(path, error);
}

std::vector<std::string> list_files(const std::string& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
}  // namespace kelmo
