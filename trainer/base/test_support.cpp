/*
 * Test helpers: a temporary directory that removes itself, plain file reading and writing, and
 * builders for six-axis window files.
 */
#include "base/test_support.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>

namespace kelmo {
namespace testing_support {

namespace fs = boost::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelmo-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created directory's name; the
  // added "/" lets operator/ join names by plain concatenation.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  boost::system::error_code ignored;
  // The error_code form keeps failures from throwing out of the destructor.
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
  boost::system::error_code error;
  return fs::exists(path, error);
}

std::vector<std::string> list_files(const std::string& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (fs::is_regular_file(entry.status())) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string window_text(const std::vector<float>& values) {
  std::ostringstream text;
  for (size_t k = 0; k < 20; ++k) {
    // Values are stored one axis after another, so line k of the file takes values[c * 20 + k] for
    // each axis c, giving six comma-separated numbers per line.
    for (size_t c = 0; c < 6; ++c) text << values[c * 20 + k] << (c < 5 ? "," : "\n");
  }
  return text.str();
}

std::vector<float> pickup_window(float level) {
  std::vector<float> values(120, level);
  // Indices 20 to 39 are the second axis: samples 0 to 9 are 3.0, samples 10 to 18 are 8.5 and
  // sample 19 is 5.0.
  for (size_t k = 0; k < 20; ++k) values[20 + k] = k < 10 ? 3.0f : (k < 19 ? 8.5f : 5.0f);
  return values;
}

}  // namespace testing_support
}  // namespace kelmo
