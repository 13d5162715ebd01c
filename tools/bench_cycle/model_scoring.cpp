/*
 * Scores a weights file on another device's data inside a scratch directory under that device's
 * root. The device's event windows are extracted there and its chunk archives are unpacked beside
 * them, then the model is evaluated on the lot. A scoped guard keeps standard output silent for
 * those three stages and restores it even if one throws. Files named "neg_" are counted
 * afterwards, and describe_score turns the whole into one readable line.
 */
#include "model_scoring.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "samples/event_extraction.h"

namespace kelmo {
namespace {

namespace fs = boost::filesystem;

// Far beyond any event the generator writes.
constexpr uint64_t kEndOfTimeMs = 4102444800000ULL;

// Sends standard output nowhere while it lives.
class QuietOutput {
 public:
  // A null buffer makes every write fail instead of printing, and the old buffer is kept to put
  // back.
  QuietOutput() : saved_(std::cout.rdbuf(nullptr)) {}
  ~QuietOutput() {
    // Silenced writes leave the stream's failure state set, so it is cleared to let later output
    // print.
    std::cout.clear();
    std::cout.rdbuf(saved_);
  }

 private:
  std::streambuf* saved_;
};

void unpack_negatives(const std::string& kelmo_dir, const std::string& scratch) {
  for (const fs::directory_entry& entry : fs::directory_iterator(kelmo_dir + "data")) {
    const std::string name = entry.path().filename().string();
    // Only "chunk*.gz" archives are unpacked, and --strip-components=1 drops each one's top
    // directory so its files land directly in scratch.
    if (name.rfind("chunk", 0) != 0 || entry.path().extension() != ".gz") continue;
    const std::string command =
        "tar -xzf '" + entry.path().string() + "' -C '" + scratch + "' --strip-components=1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot unpack " + name);
  }
}

}  // namespace

DeviceScore score_on_device(const Settings& settings, const std::string& weights_path,
                            const std::string& other_device) {
  const Settings other =
      load_settings_from(other_device + "/data/training/kelmo/kelmo_setting.config");
  const std::string kelmo_dir = other.at("ROOT_DIR");
  const std::string scratch = kelmo_dir + "scoring/";
  // Clearing first keeps an earlier run's files out of the "neg_" count below.
  fs::remove_all(scratch);
  fs::create_directories(scratch);

  DeviceScore score;
  {
    QuietOutput quiet;
    extract_event_windows(other, scratch, 0, kEndOfTimeMs);
    unpack_negatives(kelmo_dir, scratch);
    score.result = evaluate_model(settings, weights_path, scratch);
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch)) {
    if (entry.path().filename().string().rfind("neg_", 0) == 0) ++score.negative_files;
  }
  fs::remove_all(scratch);
  return score;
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
