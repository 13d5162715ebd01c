/*
 * Checks the zero-filling of the iteration field and the full snapshot paths built from four
 * settings.
 */
#include "base/snapshot_names.h"

#include <gtest/gtest.h>

namespace kelmo {
namespace {

TEST(SnapshotNamesTest, IterationFieldIsPaddedToEightCharacters) {
  EXPECT_EQ(zero_fill_iterations("20000"), "00020000");
  EXPECT_EQ(zero_fill_iterations("5"), "00000005");
  // Nine digits exceed the width and stay as they are.
  EXPECT_EQ(zero_fill_iterations("123456789"), "123456789");
}

TEST(SnapshotNamesTest, FinalSnapshotNames) {
  Settings settings;
  settings.insert("ROOT_DIR", "/r/");
  settings.insert("CKPT_DIR", "ckpt/");
  settings.insert("CKPT_PREFIX", "fc");
  settings.insert("MAX_ITER", "20000");
  EXPECT_EQ(final_snapshot_model(settings), "/r/ckpt/fc_iter_00020000_loss_inf_.caffemodel");
  EXPECT_EQ(final_snapshot_state(settings), "/r/ckpt/fc_iter_00020000_loss_inf_.solverstate");
  // Settings with no keys throw instead of giving a path.
  EXPECT_THROW(final_snapshot_model(Settings()), MissingSettingError);
}

}  // namespace
}  // namespace kelmo
