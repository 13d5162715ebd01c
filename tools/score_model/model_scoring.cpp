/*
 * Prepares a device's windows for scoring and scores a model on them. ScoringSamples reads the
 * device's settings, extracts its pick-up event windows and unpacks its negative chunk archives
 * into a directory named by the process id, then counts the neg_ files there. score_samples turns
 * a weights text into a temporary .caffemodel when needed and runs evaluate_model on that
 * directory with standard output muted. The samples object must live until scoring ends, because
 * its destructor deletes the directory the evaluation reads.
 */
#include "model_scoring.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/filesystem.hpp>

#include "caffe/proto/caffe.pb.h"
#include "caffe/util/io.hpp"
#include "samples/event_extraction.h"

namespace kelmo {
namespace {

namespace fs = boost::filesystem;

// Far beyond any event the generator writes.
constexpr uint64_t kEndOfTimeMs = 4102444800000ULL;

// Seconds of motion one negative window stands for: 20 readings at 50 Hz.
constexpr double kWindowSeconds = 0.4;

// Sends standard output nowhere while it lives.
class QuietOutput {
 public:
  // A null buffer puts cout into a bad state, so anything the stages print is dropped. The
  // destructor clears that state and puts the saved buffer back.
  QuietOutput() : saved_(std::cout.rdbuf(nullptr)) {}
  ~QuietOutput() {
    std::cout.clear();
    std::cout.rdbuf(saved_);
  }

 private:
  std::streambuf* saved_;
};

void unpack_negatives(const std::string& kelmo_dir, const std::string& scratch) {
  for (const fs::directory_entry& entry : fs::directory_iterator(kelmo_dir + "data")) {
    const std::string name = entry.path().filename().string();
    // Only files whose names start with "chunk" and end in .gz are unpacked. --strip-components=1
    // drops each archive's top directory, so its files land directly in the scratch directory,
    // where the neg_ count looks for them.
    if (name.rfind("chunk", 0) != 0 || entry.path().extension() != ".gz") continue;
    const std::string command =
        "tar -xzf '" + entry.path().string() + "' -C '" + scratch + "' --strip-components=1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot unpack " + name);
  }
}

}  // namespace

ScoringSamples::ScoringSamples(const std::string& device) {
  const Settings other = load_settings_from(device + "/data/training/kelmo/kelmo_setting.config");
  const std::string kelmo_dir = other.at("ROOT_DIR");
  // One directory per process, so that scorings of one device may overlap.
  dir_ = kelmo_dir + "scoring." + std::to_string(::getpid()) + "/";
  // Clears anything left at this path, so the count below sees only this run's files.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  try {
    QuietOutput quiet;
    // A device without pick-up events scores on its negatives alone.
    static_cast<void>(extract_event_windows(other, dir_, 0, kEndOfTimeMs));
    unpack_negatives(kelmo_dir, dir_);
  } catch (...) {
    boost::system::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
  // Counted after both the extraction and the unpacking, so negative_files_ covers every neg_ file
  // in the directory.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().rfind("neg_", 0) == 0) ++negative_files_;
  }
}

ScoringSamples::~ScoringSamples() {
  boost::system::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void write_model_from_weights_text(std::istream& text, const std::string& model_path) {
  const caffe::NetParameter net = parse_weights_text(text);
  caffe::WriteProtoToBinaryFile(net, model_path);
  // Reopening the path confirms that the file was actually created.
  std::ifstream written(model_path);
  if (!written) throw std::runtime_error("cannot write '" + model_path + "'");
}

DeviceScore score_samples(const Settings& settings, const std::string& weights_path,
                          const ScoringSamples& samples) {
  // Caffe's loader would end the process on a missing file.
  if (!fs::is_regular_file(weights_path)) {
    throw std::runtime_error("no weights file '" + weights_path + "'");
  }
  std::string model = weights_path;
  std::string converted;
  if (is_weights_text(weights_path)) {
    // Placed next to the samples directory, in the device root, with the process id in the name.
    converted = samples.dir() + "../scoring_model." + std::to_string(::getpid()) + ".caffemodel";
    std::ifstream text(weights_path);
    write_model_from_weights_text(text, converted);
    model = converted;
  }
  DeviceScore score;
  {
    QuietOutput quiet;
    score.result = evaluate_model(settings, model, samples.dir());
  }
  score.negative_files = samples.negative_files();
  if (!converted.empty()) std::remove(converted.c_str());
  return score;
}

DeviceScore score_on_device(const Settings& settings, const std::string& weights_path,
                            const std::string& other_device) {
  const ScoringSamples samples(other_device);
  return score_samples(settings, weights_path, samples);
}

double false_pickups_per_hour(const DeviceScore& score) {
  // With no negative windows there is nothing to divide by, so the result is NaN.
  if (score.negative_files == 0) return std::nan("");
  // With neg_acc 0.99 and 1000 files this is close to 10. neg_acc is a float, so the product is
  // not exactly 10, and rounding restores the whole count. The result is then 10 × 3600 / (1000 ×
  // 0.4) = 90.
  const double misfires =
      (1.0 - static_cast<double>(score.result.neg_acc)) * static_cast<double>(score.negative_files);
  return std::round(misfires) * 3600.0 /
         (static_cast<double>(score.negative_files) * kWindowSeconds);
}

std::string describe_score(const DeviceScore& score) {
  const EvaluationResult& r = score.result;
  std::ostringstream text;
  text << "positive accuracy " << positive_accuracy(r) << " (" << r.pos_pred_correct << " of "
       << r.pos_amount << " windows), aod positive accuracy "
       << static_cast<float>(r.aod_pred_correct) / static_cast<float>(r.aod_amount) << " ("
       << r.aod_pred_correct << " of " << r.aod_amount << "), negative accuracy " << r.neg_acc
       << " (" << score.negative_files << " windows)";
  return text.str();
}

}  // namespace kelmo
