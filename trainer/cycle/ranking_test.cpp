#include "cycle/ranking.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "files/testing/test_support.h"

namespace kelmo {
namespace {

namespace fs = boost::filesystem;

using testing_support::TempDir;
using testing_support::write_file;

Settings ranking_settings() {
  Settings settings;
  settings.insert("NEGATIVE_ACC_LOWER_BOUND", "90");
  return settings;
}

TEST(RankingTest, NegativeAccuracyMustExceedTheBound) {
  TempDir dir;
  write_file(dir / "7_40_50_0.95", "a");
  write_file(dir / "30_45_50_0.9", "b");
  write_file(dir / "30_3.caffemodel", "c");  // a model file: two fields
  write_file(dir / "7_50_50_0.99_x", "d");   // five fields
  fs::create_directory(dir / "1_50_50_1");   // not a regular file
  const std::optional<RankedCandidate> best = rank_candidates(dir.path(), ranking_settings());
  ASSERT_TRUE(best);
  EXPECT_EQ(best->path, dir / "7_40_50_0.95");
  EXPECT_EQ(best->days, 7);
  EXPECT_FLOAT_EQ(best->pos_acc, 0.8f);
}

TEST(RankingTest, EqualAccuraciesKeepTheFileListedFirst) {
  TempDir dir;
  write_file(dir / "7_40_50_0.95", "a");
  write_file(dir / "30_4_5_0.99", "b");
  std::string first;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    if (first.empty()) first = entry.path().string();
  }
  EXPECT_EQ(rank_candidates(dir.path(), ranking_settings())->path, first);
}

TEST(RankingTest, NothingQualifiesWithoutFiles) {
  TempDir dir;
  write_file(dir / "7_40_50_0.95", "a");
  EXPECT_FALSE(rank_candidates(dir / "absent/", ranking_settings()));
  write_file(dir / "7_0_0_1", "b");  // no positive scored: no accuracy
  fs::remove(dir / "7_40_50_0.95");
  EXPECT_FALSE(rank_candidates(dir.path(), ranking_settings()));
  // Candidates trained on one class: pick-ups alone score every negative
  // as one, other motion alone no positive; a class without files scores
  // not-a-number, which passes no bound.
  write_file(dir / "30_50_50_0", "c");
  write_file(dir / "30_0_50_nan", "d");
  write_file(dir / "7_0_0_-nan", "e");
  write_file(dir / "7_50_50_nan", "f");
  EXPECT_FALSE(rank_candidates(dir.path(), ranking_settings()));
}

TEST(RankingTest, AMissingBoundStopsTheRankingEvenWithoutFiles) {
  TempDir dir;
  EXPECT_THROW(static_cast<void>(rank_candidates(dir.path(), Settings())), MissingSettingError);
  write_file(dir / "7_40_50_0.95", "a");
  EXPECT_THROW(static_cast<void>(rank_candidates(dir.path(), Settings())), MissingSettingError);
}

}  // namespace
}  // namespace kelmo
