#include "model/weight_export.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include <boost/filesystem.hpp>

#include "base/clock.h"
#include "base/console.h"
#include "base/device_paths.h"
#include "base/error.h"
#include "base/failure_kind.h"
#include "base/file_util.h"
#include "caffe/caffe.hpp"
#include "caffe/util/db.hpp"
#include "files/atomic_file.h"
#include "model/trained_weights.h"

namespace kelmo {
namespace {

namespace fs = boost::filesystem;

constexpr char kHeader[] = "axis='xyzxgygzg'\n2\n84 120 1 84\n";

// The training network starts with the data layer, which needs at least
// one record; Caffe would end the process on an empty or missing dataset.
bool dataset_has_records(const std::string& lmdb_path) {
  boost::system::error_code error;
  if (!fs::is_regular_file(lmdb_path + "/data.mdb", error)) return false;
  std::unique_ptr<caffe::db::DB> db(caffe::db::GetDB("lmdb"));
  db->Open(lmdb_path, caffe::db::READ);
  std::unique_ptr<caffe::db::Cursor> cursor(db->NewCursor());
  return cursor->valid();
}

[[noreturn]] void fail(const std::string& what) {
  throw WeightExportError("weights not exported: " + what);
}

// Replaces `path` with `text`. A failure that a repeat may not meet (a full
// disk, an I/O error) is thrown, so that the cycle is repeated; one that
// every repeat would meet is reported and false returned, so that the
// cycle is still recorded.
[[nodiscard]] bool write_weights_file(const std::string& path, const std::string& text) {
  if (replace_file_contents(path, text)) return true;
  const int error = errno;
  if (classify_errno(error) == FailureKind::kTransient)
    fail(errno_message("cannot write", path, error));
  print_line(errno_message("weights not written to", path, error));
  return false;
}

}  // namespace

std::string format_weights_text(uint64_t version, const std::vector<caffe::Blob<float>*>& params) {
  std::ostringstream text;
  text << "version=" << version << '\n' << kHeader;
  for (const caffe::Blob<float>* blob : params) {
    const int rows = blob->shape(0);
    const int columns = blob->num_axes() >= 2 ? blob->count(1) : 1;
    const float* values = blob->cpu_data();
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        text << static_cast<double>(values[r * columns + c]) << ' ';
      }
      text << '\n';
    }
  }
  return text.str();
}

void export_weights(const Settings& settings, const std::string& weights_path,
                    const std::string& sensor_hub_path) {
  const std::string& root_dir = settings.at("ROOT_DIR");
  const std::string train_path = root_dir + settings.at("TRAIN_PROTOTXT_NAME");
  const std::string lmdb_path = root_dir + settings.at("LMDB_DIR");
  const std::string weights_text_path = root_dir + settings.at("WB_PREFIX");

  caffe::Caffe::set_mode(caffe::Caffe::CPU);
  if (!std::ifstream(train_path).is_open()) {
    fail("cannot read the training description '" + train_path + "'");
  }
  if (!dataset_has_records(lmdb_path)) fail("the dataset '" + lmdb_path + "' holds no record");
  caffe::Net<float> net(train_path, caffe::TRAIN);
  print_line("trying to load " + weights_path);
  try {
    load_trained_weights(weights_path, net);
  } catch (const ModelFileError& error) {
    fail(error.what());
  }
  print_line("load succesfully");

  const std::string text = format_weights_text(realtime_ms() / 1000, net.learnable_params());
  if (write_weights_file(weights_text_path, text)) {
    // The sensor hub gets only what is known to stand on disk.
    std::string written;
    if (!read_whole_file(weights_text_path, written) || written != text) {
      fail("cannot read back '" + weights_text_path + "'");
    }
  }
  // A lasting failure here has been reported; the cycle goes on.
  static_cast<void>(write_weights_file(sensor_hub_path, text));
}

void export_weights(const std::string& weights_path) {
  export_weights(load_settings(), weights_path, device_paths::sensor_hub_weights());
}

}  // namespace kelmo
