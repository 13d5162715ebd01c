// Snapshots written here must be readable by others: OpenCV's Caffe
// importer, an independent reader of the format, loads one and must
// compute the same probabilities.
#include <gtest/gtest.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

#include "caffe/caffe.hpp"
#include "caffe/util/db.hpp"
#include "scratch_dir.hpp"

namespace caffe {
namespace {

// Every record's 120 values, in key order.
std::vector<std::vector<float>> ReadSamples() {
  // Reads the fixed LMDB "data/tiny_lmdb" read-only. Each record is parsed as a Datum and its
  // float_data is copied whole.
  std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
  db->Open("data/tiny_lmdb", db::READ);
  std::unique_ptr<db::Cursor> cursor(db->NewCursor());
  std::vector<std::vector<float>> samples;
  Datum datum;
  for (; cursor->valid(); cursor->Next()) {
    datum.ParseFromString(cursor->value());
    samples.emplace_back(datum.float_data().begin(), datum.float_data().end());
  }
  return samples;
}

float OpenCvProbability(cv::dnn::Net* net, const std::vector<float>& sample) {
  // A batch of one sample with 120 values in the last axis.
  const int shape[] = {1, 1, 1, 120};
  // The Mat wraps the sample's own storage without copying, so the sample must outlive the forward
  // pass. The const_cast is there only because this constructor takes a non-const pointer.
  cv::Mat input(4, shape, CV_32F, const_cast<float*>(sample.data()));
  net->setInput(input);
  const cv::Mat output = net->forward();
  // Only the first value of the output is compared.
  return output.ptr<float>()[0];
}

TEST(CaffeOpenCvReaderTest, ReadsOurSnapshotWithTheSameProbabilities) {
  testing::ScratchDir dir;
  SolverParameter param;
  ReadSolverParamsFromTextFileOrDie("solver_2000.prototxt", &param);
  // Stopping at 300 with a snapshot every 300 leaves exactly one model file,
  // ours_iter_300.caffemodel, which is read below. Display 0 turns off loss logging in Step.
  param.set_max_iter(300);
  param.set_snapshot(300);
  param.set_display(0);
  param.set_snapshot_prefix("snapshots/ours");
  // The temporary owner deletes the solver as soon as Solve returns.
  std::unique_ptr<Solver<float>>(SolverRegistry<float>::CreateSolver(param))->Solve();

  const std::string model = "snapshots/ours_iter_300.caffemodel";
  Net<float> ours("deploy.prototxt", TEST);
  ours.CopyTrainedLayersFrom(model);
  cv::dnn::Net theirs = cv::dnn::readNetFromCaffe("deploy.prototxt", model);
  // Forcing OpenCV's own backend on the CPU keeps the result independent of which accelerated
  // backends the OpenCV build has.
  theirs.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  theirs.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);

  const std::vector<std::vector<float>> samples = ReadSamples();
  ASSERT_EQ(samples.size(), 5000u);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The sample is copied straight into the input blob, which must hold 120 floats.
    std::copy(samples[i].begin(), samples[i].end(), ours.input_blobs()[0]->mutable_cpu_data());
    const float our_prob = ours.Forward()[0]->cpu_data()[0];
    ASSERT_NEAR(OpenCvProbability(&theirs, samples[i]), our_prob, 1e-5) << "record " << i;
  }
}

TEST(CaffeOpenCvReaderTest, AgreesWithTheReferenceProbabilities) {
  testing::ScratchDir dir;
  cv::dnn::Net net =
      cv::dnn::readNetFromCaffe("deploy.prototxt", "snapshots/tiny_iter_2000.caffemodel");
  const std::vector<std::vector<float>> samples = ReadSamples();
  const std::vector<testing::ReferenceRecord> expected = testing::ReadReferenceProbabilities();
  // Only every 50th record is checked; with 5000 records that is 100 checks.
  for (size_t i = 0; i < samples.size(); i += 50) {
    // The reference list is indexed by record position, so it must be in the same key order as the
    // LMDB.
    ASSERT_NEAR(OpenCvProbability(&net, samples[i]), expected[i].prob, 1e-5) << expected[i].key;
  }
}

}  // namespace
}  // namespace caffe
