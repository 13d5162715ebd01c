#include "model/weight_export.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

#include <boost/filesystem.hpp>

#include "caffe/caffe.hpp"
#include "caffe/util/db.hpp"
#include "files/testing/file_call_recorder.h"
#include "files/testing/test_support.h"
#include "model/net_descriptions.h"

namespace kelmo {
namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

size_t count_of(const std::string& text, char c) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

TEST(WeightExportTest, ValuesUseTheStreamDefaultFormatEachFollowedByASpace) {
  caffe::Blob<float> weights(std::vector<int>{2, 3});
  const float values[] = {0.012345678f, -0.00001f, 1.0f, 250000.0f, 1234567.0f, 0.0f};
  std::copy(values, values + 6, weights.mutable_cpu_data());
  caffe::Blob<float> bias(std::vector<int>{2});
  bias.mutable_cpu_data()[0] = 1.0f;
  bias.mutable_cpu_data()[1] = -0.5f;
  EXPECT_EQ(format_weights_text(1700000000, {&weights, &bias}),
            "version=1700000000\naxis='xyzxgygzg'\n2\n84 120 1 84\n"
            "0.0123457 -1e-05 1 \n250000 1.23457e+06 0 \n1 \n-0.5 \n");
}

// A root directory with the training description, a dataset of one record
// and a weights file of the pick-up network.
class ExportTest : public testing::Test {
 protected:
  void SetUp() override {
    write_file(root_ / "train.prototxt", training_net_description(root_.path(), "lmdb"));
    write_file(root_ / "kelmo_fc_deploy.prototxt", deploy_net_description());
    write_dataset();
    write_model(root_ / "model.caffemodel");
    use_weights_prefix("wb.txt");
    boost::filesystem::create_directories(root_ / "sensors");
  }

  void write_dataset() {
    std::unique_ptr<caffe::db::DB> db(caffe::db::GetDB("lmdb"));
    db->Open(root_ / "lmdb", caffe::db::NEW);
    std::unique_ptr<caffe::db::Transaction> transaction(db->NewTransaction());
    caffe::Datum datum;
    datum.set_channels(1);
    datum.set_height(1);
    datum.set_width(120);
    for (int i = 0; i < 120; ++i) datum.add_float_data(0.0f);
    datum.set_label(1);
    transaction->Put("0_a", datum.SerializeAsString());
    transaction->Commit();
  }

  void write_model(const std::string& path) {
    caffe::Net<float> net(root_ / "kelmo_fc_deploy.prototxt", caffe::TEST);
    const std::vector<caffe::Blob<float>*>& params = net.learnable_params();
    float value = 0.0f;
    for (caffe::Blob<float>* blob : params) {
      for (int i = 0; i < blob->count(); ++i) blob->mutable_cpu_data()[i] = (value += 0.001f);
    }
    caffe::NetParameter param;
    net.ToProto(&param);
    caffe::WriteProtoToBinaryFile(param, path);
  }

  // The output, followed by the reason of a failed export.
  std::string run_export(const std::string& weights) {
    testing::internal::CaptureStdout();
    std::string failure;
    try {
      export_weights(settings_, weights, root_ / "sensors/pickup_nn_wb.txt");
    } catch (const WeightExportError& error) {
      failure = std::string(error.what()) + "\n";
    }
    return testing::internal::GetCapturedStdout() + failure;
  }

  void use_weights_prefix(const std::string& prefix) {
    settings_ = Settings();
    static_cast<void>(settings_.insert("ROOT_DIR", root_.path()));
    static_cast<void>(settings_.insert("TRAIN_PROTOTXT_NAME", "train.prototxt"));
    static_cast<void>(settings_.insert("LMDB_DIR", "lmdb"));
    static_cast<void>(settings_.insert("WB_PREFIX", prefix));
  }

  TempDir root_;
  Settings settings_;
};

TEST_F(ExportTest, WritesTheWeightsTextAndAnIdenticalSensorHubCopy) {
  const std::string model = root_ / "model.caffemodel";
  EXPECT_EQ(run_export(model), "trying to load " + model + "\nload succesfully\n");
  const std::string text = read_file(root_ / "wb.txt");
  EXPECT_EQ(read_file(root_ / "sensors/pickup_nn_wb.txt"), text);
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 174u);
  EXPECT_EQ(count_of(text, '\n'), 174u);
  EXPECT_EQ(lines[0].rfind("version=", 0), 0u);
  EXPECT_EQ(lines[1], "axis='xyzxgygzg'");
  EXPECT_EQ(lines[2], "2");
  EXPECT_EQ(lines[3], "84 120 1 84");
  EXPECT_EQ(count_of(lines[4], ' '), 120u);
  EXPECT_EQ(lines[4].substr(0, 12), "0.001 0.002 ");
  for (size_t i = 4; i < 88; ++i) EXPECT_EQ(count_of(lines[i], ' '), 120u) << i;
  for (size_t i = 88; i < 172; ++i) EXPECT_EQ(count_of(lines[i], ' '), 1u) << i;
  EXPECT_EQ(count_of(lines[172], ' '), 84u);
  EXPECT_EQ(count_of(lines[173], ' '), 1u);
  EXPECT_EQ(lines[173].back(), ' ');
}

TEST_F(ExportTest, AModelThatCannotBeLoadedLeavesBothFilesAsTheyWere) {
  write_file(root_ / "wb.txt", "old\n");
  write_file(root_ / "sensors/pickup_nn_wb.txt", "old\n");
  write_file(root_ / "broken.caffemodel", "\x0a\x05garbage");
  for (const std::string& model : {root_ / "absent.caffemodel", root_ / "broken.caffemodel"}) {
    const std::string output = run_export(model);
    EXPECT_NE(output.find("weights not exported: "), std::string::npos) << output;
    EXPECT_EQ(read_file(root_ / "wb.txt"), "old\n");
    EXPECT_EQ(read_file(root_ / "sensors/pickup_nn_wb.txt"), "old\n");
  }
}

// Paths that name no writable file stay so on every repeat: each is
// reported by name, nothing is thrown, and the sensor hub still gets the
// installed model's weights when only the copy under the root fails.
TEST_F(ExportTest, PathsThatCanNeverBeWrittenAreReportedAndTheExportGoesOn) {
  write_file(root_ / "a_file", "x\n");
  ASSERT_EQ(symlink("loop", (root_ / "loop").c_str()), 0);
  for (const std::string& prefix : std::vector<std::string>{"missing_dir/wb.txt", "a_file/wb.txt",
                                                            "loop/wb.txt", std::string(300, 'w')}) {
    write_file(root_ / "sensors/pickup_nn_wb.txt", "old\n");
    use_weights_prefix(prefix);
    const std::string output = run_export(root_ / "model.caffemodel");
    EXPECT_NE(output.find("weights not written to '" + (root_ / prefix) + "': "), std::string::npos)
        << output;
    EXPECT_EQ(output.find("weights not exported"), std::string::npos) << output;
    EXPECT_EQ(lines_of(read_file(root_ / "sensors/pickup_nn_wb.txt")).size(), 174u) << prefix;
  }
  use_weights_prefix("wb.txt");
  boost::filesystem::remove_all(root_ / "sensors");
  const std::string output = run_export(root_ / "model.caffemodel");
  EXPECT_NE(output.find("weights not written to '" + (root_ / "sensors/pickup_nn_wb.txt") +
                        "': No such file or directory"),
            std::string::npos)
      << output;
  EXPECT_EQ(lines_of(read_file(root_ / "wb.txt")).size(), 174u);
}

TEST_F(ExportTest, AnEmptyDatasetIsReportedInsteadOfEndingTheRun) {
  boost::filesystem::remove_all(root_ / "lmdb");
  const std::string output = run_export(root_ / "model.caffemodel");
  EXPECT_EQ(output,
            "weights not exported: the dataset '" + (root_ / "lmdb") + "' holds no record\n");
  EXPECT_FALSE(file_exists(root_ / "sensors/pickup_nn_wb.txt"));
}

TEST_F(ExportTest, TheSensorHubFileIsWrittenThroughItsSymbolicLink) {
  boost::filesystem::create_directories(root_ / "persist");
  write_file(root_ / "persist/pickup_nn_wb.txt", "old\n");
  ASSERT_EQ(symlink((root_ / "persist/pickup_nn_wb.txt").c_str(),
                    (root_ / "sensors/pickup_nn_wb.txt").c_str()),
            0);
  run_export(root_ / "model.caffemodel");
  EXPECT_TRUE(boost::filesystem::is_symlink(root_ / "sensors/pickup_nn_wb.txt"));
  EXPECT_EQ(read_file(root_ / "persist/pickup_nn_wb.txt"), read_file(root_ / "wb.txt"));
}

// A sensor hub file that this process may not write would refuse every
// repeat of the cycle alike: it is reported and the export goes on.
TEST_F(ExportTest, ASensorHubFileThatMayNotBeWrittenIsReportedNotThrown) {
  ASSERT_EQ(chmod(root_.path().c_str(), 0777), 0);
  for (const char* name : {"lmdb", "lmdb/data.mdb", "lmdb/lock.mdb"}) {
    ASSERT_EQ(chmod((root_ / name).c_str(), 0777), 0) << name;
  }
  write_file(root_ / "sensors/pickup_nn_wb.txt", "old\n");
  ASSERT_EQ(chmod((root_ / "sensors/pickup_nn_wb.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod((root_ / "sensors").c_str(), 0555), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Without the right to override permissions, as on a device.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const std::string output = run_export(root_ / "model.caffemodel");
    const bool reported =
        output.find("weights not written to '" + (root_ / "sensors/pickup_nn_wb.txt") +
                    "': Permission denied\n") != std::string::npos;
    const bool thrown = output.find("weights not exported") != std::string::npos;
    _exit(reported && !thrown ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(chmod((root_ / "sensors").c_str(), 0755), 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(root_ / "sensors/pickup_nn_wb.txt"), "old\n");
  EXPECT_EQ(lines_of(read_file(root_ / "wb.txt")).size(), 174u);
}

TEST_F(ExportTest, BothFilesReachTheDiskBeforeTheirNamesAndTheirDirectoriesAfter) {
  std::vector<testing_support::FileCall> calls;
  {
    testing_support::FileCallRecorder recorder(root_.path());
    run_export(root_ / "model.caffemodel");
    calls = recorder.calls();
  }
  EXPECT_EQ(testing_support::missing_durable_steps(calls, root_ / "wb.txt"), "");
  EXPECT_EQ(testing_support::missing_durable_steps(calls, root_ / "sensors/pickup_nn_wb.txt"), "");
}

// A flush or rename that fails may work on a repeat: the export fails, so
// that the cycle is not recorded without the weights on disk.
TEST_F(ExportTest, AFailedFlushOrRenameOfEitherFileFailsTheExport) {
  using testing_support::FileOp;
  const std::string hub = root_ / "sensors/pickup_nn_wb.txt";
  struct Case {
    FileOp op;
    std::string path_part;
    std::string named;
  };
  const Case cases[] = {
      {FileOp::kFsync, root_ / ".kelmo-pending", root_ / "wb.txt"},
      {FileOp::kRename, root_ / "wb.txt", root_ / "wb.txt"},
      {FileOp::kFsync, testing_support::normal_path(root_.path()) + " ", root_ / "wb.txt"},
      {FileOp::kFsync, root_ / "sensors/.kelmo-pending", hub},
      {FileOp::kRename, hub, hub},
      {FileOp::kFsync, root_ / "sensors ", hub},
  };
  for (const Case& c : cases) {
    write_file(hub, "old\n");
    testing_support::FileCallRecorder recorder(root_.path());
    recorder.fail(c.op, 1, EIO, c.path_part);
    const std::string output = run_export(root_ / "model.caffemodel");
    EXPECT_NE(
        output.find("weights not exported: cannot write '" + c.named + "': Input/output error\n"),
        std::string::npos)
        << c.path_part << "\n"
        << output;
    if (c.named == root_ / "wb.txt") {
      EXPECT_EQ(read_file(hub), "old\n") << c.path_part;
    }
  }
}

// A small tmpfs on `path` for as long as the object lives; mounted() is
// false where this process may not mount (not root, or in a jail).
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, unsigned long flags)
      : path_(path),
        mounted_(::mount("tmpfs", path.c_str(), "tmpfs", flags, "size=4k,nr_inodes=8") == 0) {}
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

  // Takes all the space there is.
  void fill() const {
    const std::string filler = path_ + "/filler";
    FILE* out = std::fopen(filler.c_str(), "wb");
    if (out == nullptr) return;
    const std::string block(1024, 'x');
    while (std::fwrite(block.data(), 1, block.size(), out) == block.size() &&
           std::fflush(out) == 0) {
    }
    std::fclose(out);
  }

 private:
  std::string path_;
  bool mounted_;
};

// The failure classes of the export, each met for real where the host
// allows it and given by the file-call recorder where it does not: a
// failure that may pass on a repeat (a full disk, an I/O error, a signal,
// memory) fails the export, and the cycle is repeated; one that every
// repeat would meet (a missing, odd or refused path, a read-only file
// system) is reported by name, and the cycle is recorded without it.
TEST_F(ExportTest, EachFailureClassGivesTheOutcomeOfItsClass) {
  using testing_support::FileCallRecorder;
  using testing_support::FileOp;
  const std::string sensors = root_ / "sensors";
  const std::string hub = sensors + "/pickup_nn_wb.txt";
  write_file(root_ / "a_file", "x\n");
  ASSERT_EQ(symlink("loop", (root_ / "loop").c_str()), 0);
  boost::filesystem::create_directories(root_ / "a_directory");
  struct Row {
    int error;
    bool transient;
    std::string hub;                              // the sensor hub path the export is given
    std::function<void(FileCallRecorder&)> give;  // the failure, where not met for real
    // Met for real on a small file system mounted on sensors/: full
    // (ENOSPC) or read-only (EROFS).
    bool small_file_system = false;
  };
  const auto at_flush = [&](int error) {
    return [&sensors, error](FileCallRecorder& r) {
      r.fail(FileOp::kFsync, 1, error, sensors + "/.kelmo-pending");
    };
  };
  const auto refused = [&](int error) {
    // The temporary file and the file itself, when written in place.
    return
        [&sensors, error](FileCallRecorder& r) { r.fail(FileOp::kOpen, 1, error, sensors, true); };
  };
  const std::vector<Row> rows = {
      {ENOSPC, true, hub, nullptr, true},
      {EDQUOT, true, hub, at_flush(EDQUOT)},
      {EIO, true, hub, at_flush(EIO)},
      {EINTR, true, hub, at_flush(EINTR)},
      {EAGAIN, true, hub, at_flush(EAGAIN)},
      {ENOMEM, true, hub, at_flush(ENOMEM)},
      {ENOENT, false, root_ / "missing/pickup_nn_wb.txt", nullptr},
      {ENOTDIR, false, root_ / "a_file/pickup_nn_wb.txt", nullptr},
      {EISDIR, false, root_ / "a_directory", nullptr},
      {ENAMETOOLONG, false, sensors + "/" + std::string(300, 'w'), nullptr},
      {ELOOP, false, root_ / "loop/pickup_nn_wb.txt", nullptr},
      {EACCES, false, hub, refused(EACCES)},
      {EPERM, false, hub, refused(EPERM)},
      {EROFS, false, hub, nullptr, true},
  };
  for (const Row& row : rows) {
    const std::string reason = std::strerror(row.error);
    std::unique_ptr<SmallFileSystem> small;
    std::function<void(FileCallRecorder&)> give = row.give;
    if (row.small_file_system) {
      small = std::make_unique<SmallFileSystem>(sensors, row.error == EROFS ? MS_RDONLY : 0);
      if (small->mounted()) {
        if (row.error == ENOSPC) small->fill();
      } else if (row.error == ENOSPC) {
        give = [&hub](FileCallRecorder& r) { r.fail(FileOp::kWrite, 1, ENOSPC, hub, true); };
      } else {
        give = refused(row.error);
      }
    }
    FileCallRecorder recorder(root_.path());
    if (give) give(recorder);
    testing::internal::CaptureStdout();
    std::string thrown;
    try {
      export_weights(settings_, root_ / "model.caffemodel", row.hub);
    } catch (const WeightExportError& error) {
      thrown = error.what();
    }
    const std::string output = testing::internal::GetCapturedStdout();
    if (row.transient) {
      EXPECT_EQ(thrown, "weights not exported: cannot write '" + row.hub + "': " + reason)
          << reason << "\n"
          << output;
    } else {
      EXPECT_EQ(thrown, "") << reason;
      EXPECT_NE(output.find("weights not written to '" + row.hub + "': " + reason + "\n"),
                std::string::npos)
          << reason << "\n"
          << output;
    }
  }
}

}  // namespace
}  // namespace kelmo
