#include "cycle/chunk_unpack.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "files/testing/test_support.h"

namespace kelmo {
namespace {

namespace fs = boost::filesystem;

using testing_support::file_exists;
using testing_support::list_files;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Every entry directly in `directory`, hidden ones included, sorted.
std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ChunkUnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_ / "data/";
    fs::create_directory(data_);
  }

  // Unpacks with a stand-in for tar that writes `files` below `chunk`
  // in the directory it is given and then reports `outcome`.
  bool unpack(const std::string& chunk, std::vector<std::string> files, bool outcome) {
    ::testing::internal::CaptureStdout();
    const bool done = unpack_chunk_whole(data_, chunk, [&](const std::string& into) {
      seen_into_ = into;
      if (!files.empty()) fs::create_directories(into + chunk);
      for (const std::string& name : files) write_file(into + chunk + "/" + name, "w " + name);
      return outcome;
    });
    output_ = ::testing::internal::GetCapturedStdout();
    return done;
  }

  TempDir dir_;
  std::string data_;
  std::string seen_into_;
  std::string output_;
};

TEST_F(ChunkUnpackTest, TheWholeChunkAppearsUnderItsNameAndNothingElseStays) {
  ASSERT_TRUE(unpack("chunk3", {"neg_1", "neg_2"}, true));
  EXPECT_NE(seen_into_, data_);  // never unpacked where the chunk is looked for
  EXPECT_EQ(entries(data_), std::vector<std::string>{"chunk3"});
  EXPECT_EQ(list_files(data_ + "chunk3"), (std::vector<std::string>{"neg_1", "neg_2"}));
  EXPECT_EQ(read_file(data_ + "chunk3/neg_2"), "w neg_2");
  EXPECT_EQ(output_, "");
}

TEST_F(ChunkUnpackTest, AnUnpackCutShortLeavesNoChunkDirectory) {
  // tar stopped by a full disk: some files written, failure reported.
  EXPECT_FALSE(unpack("chunk3", {"neg_1"}, false));
  EXPECT_TRUE(entries(data_).empty());
  EXPECT_EQ(output_, "chunk3 not unpacked: the archive could not be unpacked whole\n");

  // An archive that does not hold the chunk's directory.
  EXPECT_FALSE(unpack("chunk4", {}, true));
  EXPECT_TRUE(entries(data_).empty());
  EXPECT_EQ(output_, "chunk4 not unpacked: the archive holds no chunk4\n");
}

TEST_F(ChunkUnpackTest, LeftoversOfEarlierRunsAreRemoved) {
  // A run cut off while unpacking chunk 5, and one while unpacking chunk 3.
  fs::create_directories(data_ + ".unpacking-chunk5/chunk5");
  write_file(data_ + ".unpacking-chunk5/chunk5/neg_1", "");
  fs::create_directories(data_ + ".unpacking-chunk3/chunk3");
  write_file(data_ + "chunk5.tar.gz", "archive");
  ASSERT_TRUE(unpack("chunk3", {"neg_1"}, true));
  EXPECT_EQ(entries(data_), (std::vector<std::string>{"chunk3", "chunk5.tar.gz"}));
  EXPECT_EQ(read_file(data_ + "chunk3/neg_1"), "w neg_1");
}

TEST_F(ChunkUnpackTest, UnpacksARealArchiveWithTar) {
  fs::create_directories(dir_ / "src/chunk7/sub");
  write_file(dir_ / "src/chunk7/neg_1", "1,2,3,4,5,6\n");
  write_file(dir_ / "src/chunk7/sub/x", "x");
  const std::string archive = data_ + "chunk7.tar.gz";
  ASSERT_EQ(std::system(("tar -czf " + archive + " -C " + dir_.path() + "src chunk7").c_str()), 0);
  ::testing::internal::CaptureStdout();
  const bool done = unpack_chunk_whole(data_, "chunk7", [&](const std::string& into) {
    return std::system(("tar -zxf " + archive + " -C " + into).c_str()) == 0;
  });
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  EXPECT_EQ(read_file(data_ + "chunk7/neg_1"), "1,2,3,4,5,6\n");
  EXPECT_TRUE(file_exists(data_ + "chunk7/sub/x"));
  EXPECT_EQ(entries(data_), (std::vector<std::string>{"chunk7", "chunk7.tar.gz"}));

  // A damaged archive: tar fails and nothing appears.
  write_file(data_ + "chunk8.tar.gz", "not an archive");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(unpack_chunk_whole(data_, "chunk8", [&](const std::string& into) {
    return std::system(
               ("tar -zxf " + data_ + "chunk8.tar.gz -C " + into + " 2>/dev/null").c_str()) == 0;
  }));
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(file_exists(data_ + "chunk8"));
}

TEST(SyncTreeTest, FlushesATreeAndReportsAMissingOne) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  write_file(dir / "a/b/f", "x");
  EXPECT_TRUE(sync_tree(dir / "a"));
  EXPECT_FALSE(sync_tree(dir / "missing"));
}

TEST(SyncfsReportsErrorsTest, OnlyKernelsFromFiveEightOnAreTrusted) {
  // Minor numbers compare as numbers: 5.10 is after 5.8.
  EXPECT_TRUE(syncfs_reports_errors("5.8.0"));
  EXPECT_TRUE(syncfs_reports_errors("5.10.66-android12-9-00001-g1a2b"));
  EXPECT_TRUE(syncfs_reports_errors("6.1.25"));
  EXPECT_FALSE(syncfs_reports_errors("5.4.210-android11"));
  EXPECT_FALSE(syncfs_reports_errors("4.19.157"));
  // A release that cannot be read is not trusted.
  EXPECT_FALSE(syncfs_reports_errors(""));
  EXPECT_FALSE(syncfs_reports_errors("6"));
  EXPECT_FALSE(syncfs_reports_errors("unknown"));
}

TEST(ChunkCutShortTest, OnlyAListedWindowLeftEmptyMarksTheChunk) {
  TempDir dir;
  fs::create_directory(dir / "chunk1");
  write_file(dir / "neg_file_chunk1", "neg_a 0\r\nneg_b 0\r\n");
  write_file(dir / "chunk1/neg_a", "1,2,3,4,5,6\n");
  // neg_b missing: a directory laid out by hand is taken as it stands.
  EXPECT_FALSE(chunk_cut_short(dir / "chunk1/", dir / "neg_file_chunk1"));
  write_file(dir / "chunk1/neg_b", "");
  EXPECT_TRUE(chunk_cut_short(dir / "chunk1/", dir / "neg_file_chunk1"));
  // An empty window the list does not name is none of the chunk's.
  EXPECT_FALSE(chunk_cut_short(dir / "chunk1/", dir / "no_list"));
}

}  // namespace
}  // namespace kelmo
