#include "dir_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "diag_files.h"
#include "diag_paths.h"

namespace fs = std::filesystem;

namespace diagcopy {
namespace {

const fs::path kScratch = fs::path(DIAG_LOG_BASE).parent_path() / "walk";

class DirWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(kScratch);
    fs::create_directories(kScratch / "src");
  }
  void TearDown() override { fs::remove_all(kScratch); }

  static void put(const std::string& name) { std::ofstream(kScratch / "src" / name) << name; }

  // Walks the source directory; returns name -> "src|dst" of each visit.
  static std::map<std::string, std::string> walk(mode_t type, const std::string& src,
                                                 const std::string& dst, WalkEnd* end = nullptr) {
    std::map<std::string, std::string> seen;
    const UniqueDir dir = open_dir_nofollow(AT_FDCWD, (kScratch / "src").c_str());
    EXPECT_TRUE(dir);
    if (!dir) return seen;
    const WalkEnd result =
        walk_entries("walk", dir.get(), type, src.c_str(), dst.c_str(), [&](const WalkEntry& e) {
          seen[e.name] = std::string(e.src) + "|" + e.dst;
          return 0;
        });
    if (end != nullptr) *end = result;
    return seen;
  }
};

// Links are never followed: a link to a file or a directory is neither.
TEST_F(DirWalkTest, HandsOnlyEntriesOfTheAskedTypeAndNoLink) {
  put("f");
  fs::create_directory(kScratch / "src/d");
  fs::create_symlink(kScratch / "src/f", kScratch / "src/file_link");
  fs::create_directory_symlink(kScratch / "src/d", kScratch / "src/dir_link");
  ASSERT_EQ(mkfifo((kScratch / "src/fifo").c_str(), 0600), 0);

  WalkEnd end = WalkEnd::kStopped;
  EXPECT_EQ(walk(S_IFREG, "/from", "/to", &end),
            (std::map<std::string, std::string>{{"f", "/from/f|/to/f"}}));
  EXPECT_EQ(end, WalkEnd::kDone);
  EXPECT_EQ(walk(S_IFDIR, "/from", "/to"),
            (std::map<std::string, std::string>{{"d", "/from/d|/to/d"}}));
}

// A path cut short would name another file: such an entry is skipped,
// whether its source or its destination path is too long, and the walk
// goes on with the next one.
TEST_F(DirWalkTest, EntriesWhosePathsDoNotFitAreSkipped) {
  const std::string dir(kPathBufferSize - 1 - 1 - 3, 'p');  // "dir/abc" is 255 characters
  put("abc");
  put("abcd");
  const std::map<std::string, std::string> fits = {{"abc", dir + "/abc|/to/abc"}};
  EXPECT_EQ(walk(S_IFREG, dir, "/to"), fits);
  const std::map<std::string, std::string> fits_too = {{"abc", "/from/abc|" + dir + "/abc"}};
  EXPECT_EQ(walk(S_IFREG, "/from", dir), fits_too);
}

TEST_F(DirWalkTest, StopsAtAVisitorFailureOrAnEntryThatCannotBeExamined) {
  put("a");
  put("b");
  const UniqueDir dir = open_dir_nofollow(AT_FDCWD, (kScratch / "src").c_str());
  ASSERT_TRUE(dir);
  int visits = 0;
  EXPECT_EQ(walk_entries("walk", dir.get(), S_IFREG, "/from", "/to",
                         [&](const WalkEntry&) { return ++visits, -1; }),
            WalkEnd::kStopped);
  EXPECT_EQ(visits, 1);

  // The first visit removes the other file after the listing was read.
  const UniqueDir again = open_dir_nofollow(AT_FDCWD, (kScratch / "src").c_str());
  ASSERT_TRUE(again);
  visits = 0;
  EXPECT_EQ(walk_entries("walk", again.get(), S_IFREG, "/from", "/to",
                         [&](const WalkEntry& e) {
                           fs::remove(kScratch / "src" / (e.name == std::string("a") ? "b" : "a"));
                           return ++visits, 0;
                         }),
            WalkEnd::kUnexamined);
  EXPECT_EQ(visits, 1);
}

}  // namespace
}  // namespace diagcopy
