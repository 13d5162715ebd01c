/*
 * Implements the test helpers. ScratchDir creates a unique temporary directory, copies the
 * test-data tree into it and makes it the working directory; its destructor restores the previous
 * working directory and removes the copy. ReadFile and WriteFile move whole files in binary mode
 * without reporting errors. ReadReferenceProbabilities parses the comma-separated reference list.
 */
#include "scratch_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace caffe {
namespace testing {

namespace fs = std::filesystem;

// The previous working directory is recorded before anything changes, so the destructor can return
// to it.
ScratchDir::ScratchDir() : previous_(fs::current_path()) {
  std::string pattern = (fs::temp_directory_path() / "caffe_test_XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why it is given the string's writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  fs::copy(CAFFE_TESTDATA_DIR, path_, fs::copy_options::recursive);
  fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
  // The working directory is restored before removal, so the process is not left inside a deleted
  // directory; removal errors are ignored.
  fs::current_path(previous_);
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<ReferenceRecord> ReadReferenceProbabilities() {
  // This reads from the test-data tree itself, not from the scratch copy, so it works without a
  // ScratchDir.
  std::ifstream in(std::string(CAFFE_TESTDATA_DIR) + "/probs_all.txt");
  std::vector<ReferenceRecord> records;
  std::string line;
  while (std::getline(in, line)) {
    // Empty lines and lines starting with '#' are skipped. Every other line must be
    // key,label,prob; std::stoi and std::stof throw on a field that is not a number.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ReferenceRecord record;
    std::string label, prob;
    std::getline(fields, record.key, ',');
    std::getline(fields, label, ',');
    std::getline(fields, prob, ',');
    record.label = std::stoi(label);
    record.prob = std::stof(prob);
    records.push_back(record);
  }
  return records;
}

}  // namespace testing
}  // namespace caffe
