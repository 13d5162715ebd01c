#include "caffe_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "caffe/caffe.hpp"
#include "caffe/util/db.hpp"
#include "caffe/util/io.hpp"
#include "fuzz_support.h"
#include "model/net_descriptions.h"

namespace kelmo_fuzz {
namespace {

// The trainer reads batches of 64. The targets that train do so on every
// input, so their batches are small; two steps still run past the last
// record and start again at the first, as a longer training does.
constexpr char kTrainerBatch[] = "batch_size: 64";
constexpr char kFixtureBatch[] = "batch_size: 4";
constexpr int kRecords = 6;

std::string training_net() {
  std::string text = kelmo::training_net_description("", kLmdb);
  const size_t at = text.find(kTrainerBatch);
  if (at == std::string::npos) fail("the training description names no batch of 64");
  return text.replace(at, sizeof kTrainerBatch - 1, kFixtureBatch);
}

// Sample-like records: 120 values, labels alternating.
void write_lmdb() {
  std::unique_ptr<caffe::db::DB> db(caffe::db::GetDB("lmdb"));
  db->Open(kLmdb, caffe::db::NEW);
  std::unique_ptr<caffe::db::Transaction> txn(db->NewTransaction());
  for (int i = 0; i < kRecords; ++i) {
    caffe::Datum datum;
    datum.set_channels(1);
    datum.set_height(1);
    datum.set_width(120);
    for (int v = 0; v < 120; ++v) datum.add_float_data(static_cast<float>((i * 7 + v) % 23) / 3.0f);
    datum.set_label(i % 2);
    txn->Put(std::to_string(i) + "_sample" + std::to_string(i), datum.SerializeAsString());
  }
  txn->Commit();
}

}  // namespace

void set_up_caffe_files() {
  static const bool done = [] {
    if (::chdir(scratch_dir().c_str()) != 0) fail("cannot enter the scratch directory");
    write_scratch_file(kDeployNet, kelmo::deploy_net_description());
    write_scratch_file(kTrainNet, training_net());
    write_scratch_file(kSolver, kelmo::solver_description("", kTrainNet, "4", kSnapshotDir, "fc"));
    ::mkdir(kSnapshotDir, 0755);
    write_lmdb();
    // The weights of a freshly initialised network, as a snapshot holds them.
    caffe::Net<float> net(kTrainNet, caffe::TRAIN);
    caffe::NetParameter weights;
    net.ToProto(&weights);
    caffe::WriteProtoToBinaryFile(weights, kModel);
    return true;
  }();
  (void)done;
}

}  // namespace kelmo_fuzz
