/*
 * Scores every sample file of a directory with a scorer passed in and tallies accuracy per class,
 * telling the class from each file's name. evaluate_model builds a CPU Caffe network from the
 * deploy description and loads the weights into it. It fixes the input to one window of
 * kSampleValues floats and passes evaluate_directory a closure that copies a window into the input
 * blob, runs Forward and returns the first output value. evaluate_directory reads each regular
 * file, skips windows of the wrong length and feeds each score to an EvaluationTally, whose result
 * it prints and returns.
 */
#include "model/evaluation.h"

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "base/console.h"
#include "base/file_util.h"
#include "caffe/caffe.hpp"
#include "model/trained_weights.h"
#include "samples/sample_file.h"

namespace kelmo {
namespace {

// A ratio of counts in single precision; a class without files has none.
float ratio(float hits, float total) {
  // A class with no files gives NaN, which the accuracy lines print as "nan"; callers can test it
  // with std::isnan.
  if (total == 0.0f) return std::numeric_limits<float>::quiet_NaN();
  return hits / total;
}

// Each key is in the map once, so this counts distinct keys whose last outcome was a hit.
int32_t count_hits(const std::unordered_map<std::string, bool>& outcomes) {
  int32_t hits = 0;
  for (const auto& outcome : outcomes) hits += outcome.second ? 1 : 0;
  return hits;
}

void require_readable(const std::string& path, const char* what) {
  std::ifstream in(path);
  // The stream is opened only to check for the file, which lets a missing deploy description throw
  // an Error naming its path before the Net constructor reads it.
  if (!in.is_open()) throw Error(std::string("cannot read ") + what + " '" + path + "'");
}

}  // namespace

SampleName classify_sample_name(const std::string& path) {
  // Only the last path component counts, so "/x_y/n" is judged by "n" and is a negative.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  SampleName sample;
  // "2_987" gives an aod positive keyed "987" and "0_123" an ordinary positive keyed "123"; "a_"
  // passes with an empty key, and any name shorter than two characters stays a negative.
  if (name.size() >= 2 && name[1] == '_') {
    sample.sample_class = name[0] == '2' ? SampleClass::kAodPositive : SampleClass::kPositive;
    sample.key = name.substr(2);
  }
  return sample;
}

void EvaluationTally::add(const SampleName& name, float score) {
  // Comparisons with NaN are false: a NaN score is a miss either way.
  switch (name.sample_class) {
    case SampleClass::kPositive:
      // Map assignment overwrites, so a key scored again keeps its latest outcome; 0.5 itself is
      // not above the threshold and is a miss.
      positives_[name.key] = score > 0.5f;
      break;
    case SampleClass::kAodPositive:
      aod_positives_[name.key] = score > 0.5f;
      break;
    case SampleClass::kNegative:
      ++negative_files_;
      // Every call counts as a file, even under a repeated name; a score of exactly 0.5 is a hit
      // for a negative.
      if (score <= 0.5f) ++negative_hits_;
      break;
  }
}

EvaluationResult EvaluationTally::result() const {
  EvaluationResult result;
  // Amounts count distinct keys, not files: "0_123" and "1_123" make one positive.
  result.pos_amount = static_cast<int32_t>(positives_.size());
  result.pos_pred_correct = count_hits(positives_);
  result.aod_amount = static_cast<int32_t>(aod_positives_.size());
  result.aod_pred_correct = count_hits(aod_positives_);
  // NaN when no negative was scored, unlike the default result, whose neg_acc is 0.
  result.neg_acc = ratio(static_cast<float>(negative_hits_), static_cast<float>(negative_files_));
  return result;
}

float positive_accuracy(const EvaluationResult& result) {
  return ratio(static_cast<float>(result.pos_pred_correct), static_cast<float>(result.pos_amount));
}

// The floats are streamed at the default precision of 6 significant digits: 2/3 prints as
// "0.666667", 1 as "1".
std::string format_accuracy_lines(const EvaluationResult& result) {
  std::ostringstream text;
  text << "pos acc: " << positive_accuracy(result) << '\n'
       << "aod pos acc: "
       << ratio(static_cast<float>(result.aod_pred_correct), static_cast<float>(result.aod_amount))
       << '\n'
       << "neg acc: " << result.neg_acc << '\n';
  return text.str();
}

EvaluationResult evaluate_directory(const std::string& sample_dir, const SampleScorer& score) {
  const std::vector<std::string> names = regular_file_names_in(sample_dir);
  // The count covers every regular file found, including those skipped below for their length.
  print_line(std::to_string(names.size()));
  if (names.empty()) {
    print_line("no data in target '" + sample_dir + "'");
    return EvaluationResult();
  }
  // The files are opened inside the directory, whose path is resolved once.
  const UniqueFd dir(::open(sample_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Also used in the skip messages, so they name the full path whichever way the file was read.
  const std::string prefix = joined_path_prefix(sample_dir);
  EvaluationTally tally;
  for (const std::string& name : names) {
    const SampleVector values =
        dir.get() >= 0 ? read_sample_file_at(dir.get(), name) : read_sample_file(prefix + name);
    // A window of another length would be scored on a part of it, or
    // overrun the network's input.
    if (values.size() != kSampleValues) {
      print_line("skipping sample file '" + prefix + name + "': " + std::to_string(values.size()) +
                 " values, not " + std::to_string(kSampleValues));
      continue;
    }
    // Only windows of exactly kSampleValues floats reach the scorer.
    tally.add(classify_sample_name(name), score(values));
  }
  const EvaluationResult result = tally.result();
  std::cout << format_accuracy_lines(result) << std::flush;
  return result;
}

EvaluationResult evaluate_model(const Settings& settings, const std::string& weights_path,
                                const std::string& sample_dir) {
  // Plain concatenation with no separator, so ROOT_DIR must end with one.
  const std::string deploy_path = settings.at("ROOT_DIR") + settings.at("DEPLOY_PROTOTXT_NAME");
  require_readable(deploy_path, "deploy description");

  caffe::Caffe::set_mode(caffe::Caffe::CPU);
  caffe::Net<float> net(deploy_path, caffe::TEST);
  try {
    // Only ModelFileError is caught here; any other exception from loading reaches the caller.
    load_trained_weights(weights_path, net);
  } catch (const ModelFileError& error) {
    print_line(std::string("cannot evaluate, weights not loaded: ") + error.what());
    return EvaluationResult();
  }
  caffe::Blob<float>* input = net.input_blobs()[0];
  // After the input is set to 1 x 1 x 1 x kSampleValues, net.Reshape carries the shape through
  // every layer, so the output blob is sized before the first Forward.
  input->Reshape(1, 1, 1, static_cast<int>(kSampleValues));
  net.Reshape();
  const caffe::Blob<float>* output = net.output_blobs()[0];

  // The closure holds input, net and output by reference, which stay valid because
  // evaluate_directory runs and returns within this call. Windows are checked to be kSampleValues
  // long before scoring, so the copy fits the input blob.
  return evaluate_directory(sample_dir, [&](const std::vector<float>& values) {
    std::copy(values.begin(), values.end(), input->mutable_cpu_data());
    net.Forward();
    return output->cpu_data()[0];
  });
}

// Settings are loaded afresh on every call.
EvaluationResult evaluate_model(const std::string& weights_path, const std::string& sample_dir) {
  return evaluate_model(load_settings(), weights_path, sample_dir);
}

}  // namespace kelmo
