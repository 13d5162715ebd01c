// Cases the whole program cannot reach: a destination that is already a
// link, sources that are not regular files, and a device that is full.
#include "diag_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "diag_files.h"
#include "diag_paths.h"
#include "testing/path_forms.h"

namespace fs = std::filesystem;

namespace diagcopy {
namespace {

const fs::path kSdcard = DIAGNOSE_PATH_SDCARD;
const fs::path kScratch = fs::path(DIAG_LOG_BASE).parent_path() / "scratch";
const fs::path kSecret = kScratch / "secret";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

class DiagCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {DIAGNOSE_PATH_SDCARD, DIAG_LOG_BASE, DIAGNOSE_PATH}) {
      fs::remove_all(dir);
    }
    fs::remove_all(kScratch);
    fs::create_directories(kSdcard.parent_path());
    put(kSecret, "private");
    put(DIAGNOSE_PATH, "data");
  }
};

TEST_F(DiagCopyTest, CopyFileAppendsToRegularFilesOnly) {
  put(kScratch / "src", "new");
  put(kScratch / "dst", "old ");
  copy_file((kScratch / "src").c_str(), (kScratch / "dst").c_str());
  EXPECT_EQ(read_file(kScratch / "dst"), "old new");

  fs::create_symlink(kSecret, kScratch / "link");
  copy_file((kScratch / "src").c_str(), (kScratch / "link").c_str());
  copy_file((kScratch / "link").c_str(), (kScratch / "copy").c_str());
  EXPECT_EQ(read_file(kSecret), "private");
  EXPECT_FALSE(fs::exists(kScratch / "copy"));

  // A FIFO would block a plain open for reading until a writer came.
  ASSERT_EQ(mkfifo((kScratch / "fifo").c_str(), 0600), 0);
  copy_file((kScratch / "fifo").c_str(), (kScratch / "copy").c_str());
  EXPECT_FALSE(fs::exists(kScratch / "copy"));
}

// The path forms look up their last name without following a link, as
// the descriptor forms behind them do for every name.
TEST_F(DiagCopyTest, PathFormsCopyOneLevelAndFollowNoLinkAtTheirTarget) {
  put(kScratch / "src/a", "a");
  put(kScratch / "src/sub/b", "b");
  fs::create_directories(kScratch / "dst");
  EXPECT_EQ(copy_folder((kScratch / "src").c_str(), (kScratch / "dst").c_str()), 0);
  EXPECT_EQ(read_file(kScratch / "dst/a"), "a");
  EXPECT_FALSE(fs::exists(kScratch / "dst/sub"));

  fs::create_directory_symlink(kScratch / "dst", kScratch / "dst_link");
  EXPECT_EQ(copy_folder((kScratch / "src").c_str(), (kScratch / "dst_link").c_str()), -1);
  EXPECT_EQ(read_file(kScratch / "dst/a"), "a") << "copied through the link";

  // The link is left, and so is everything it points at.
  fs::create_directory_symlink(kScratch / "dst", kScratch / "src/sub/dst_link");
  EXPECT_EQ(remove_dir((kScratch / "src").c_str()), 0);
  EXPECT_TRUE(fs::is_symlink(kScratch / "src/sub/dst_link"));
  EXPECT_FALSE(fs::exists(kScratch / "src/a"));
  EXPECT_EQ(read_file(kScratch / "dst/a"), "a");
  fs::remove(kScratch / "src/sub/dst_link");
  EXPECT_EQ(remove_dir((kScratch / "src").c_str()), 0);
  EXPECT_FALSE(fs::exists(kScratch / "src"));
  EXPECT_EQ(remove_dir((kScratch / "src").c_str()), 0) << "nothing there is no failure";
}

TEST_F(DiagCopyTest, DataCopyCreatesMissingDirectoryWithGroupAccessOnly) {
  ASSERT_EQ(test_support::copyDiagDataToSdcard(), 0);
  EXPECT_EQ(fs::status(kSdcard).permissions() & fs::perms::mask, fs::perms(0770));
  EXPECT_EQ(read_file(kSdcard / "zvdiagnosedata"), "data");
}

TEST_F(DiagCopyTest, DataCopyFollowsNoLinkAtItsDestination) {
  fs::create_directories(kSdcard);
  fs::create_symlink(kSecret, kSdcard / "zvdiagnosedata");
  EXPECT_EQ(test_support::copyDiagDataToSdcard(), -1);
  EXPECT_EQ(read_file(kSecret), "private");

  fs::remove_all(kSdcard);
  fs::create_directory_symlink(kScratch, kSdcard);
  EXPECT_EQ(test_support::copyDiagDataToSdcard(), -1);
  EXPECT_FALSE(fs::exists(kScratch / "zvdiagnosedata"));
}

// A copy smaller than the stream's buffer reaches the device only when it
// is flushed: a full device must still be reported.
TEST(CopyStreamTest, FullDeviceIsAWriteFailureEvenWithinOneBuffer) {
  for (const size_t size : {size_t{1}, size_t{1000}, size_t{5000}}) {
    const UniqueFile src(tmpfile());
    ASSERT_TRUE(src);
    std::fwrite(std::string(size, 'x').data(), 1, size, src.get());
    std::rewind(src.get());
    const UniqueFile full(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(full) << "no /dev/full";
    const CopyOutcome outcome = copy_stream(src.get(), full.get());
    EXPECT_EQ(outcome.result, CopyOutcome::kWriteFailed) << size;
    EXPECT_EQ(outcome.error, ENOSPC) << size;
  }
}

}  // namespace
}  // namespace diagcopy
