/*
 * Checks InstanceTable's handles: they are positive and distinct, name their instance until taken,
 * are not reused at once, and are 0 for a null instance. With BoundedInstanceTable's narrow range
 * it also checks the wrap: live handles are skipped, 0 comes back when every handle is live, and
 * counting goes from INT32_MAX back to 1.
 */
#include "tzr_mos_handles.h"

#include <gtest/gtest.h>

#include "testing/bounded_instance_table.h"

namespace tzr_mos {
namespace {

// Four globals give four distinct non-null addresses to enter.
int a, b, c, d;

TEST(KavrelInstanceTable, HandlesNameTheirInstanceUntilTaken) {
  InstanceTable table;
  const int32_t ha = table.add(&a);
  const int32_t hb = table.add(&b);
  EXPECT_GT(ha, 0);
  EXPECT_GT(hb, 0);
  EXPECT_NE(ha, hb);

  EXPECT_EQ(table.take(hb), &b);
  EXPECT_EQ(table.take(hb), nullptr);  // already taken
  EXPECT_EQ(table.take(0), nullptr);
  EXPECT_EQ(table.take(-1), nullptr);
  // A positive handle that was never handed out names nothing either.
  EXPECT_EQ(table.take(hb + 1000), nullptr);
  EXPECT_EQ(table.take(ha), &a);
  EXPECT_EQ(table.size(), 0u);
}

TEST(KavrelInstanceTable, NullInstanceGetsNoHandle) {
  InstanceTable table;
  EXPECT_EQ(table.add(nullptr), 0);
  EXPECT_EQ(table.size(), 0u);
}

TEST(KavrelInstanceTable, TakenHandleIsNotReusedAtOnce) {
  InstanceTable table;
  const int32_t first = table.add(&a);
  table.take(first);
  const int32_t second = table.add(&b);
  EXPECT_NE(second, first);
  EXPECT_EQ(table.take(first), nullptr);  // a stale handle names nothing
  EXPECT_EQ(table.take(second), &b);
}

TEST(KavrelInstanceTable, WrapSkipsLiveHandlesAndStopsWhenFull) {
  test_support::BoundedInstanceTable table(1, 3);
  EXPECT_EQ(table.add(&a), 1);
  EXPECT_EQ(table.add(&b), 2);
  EXPECT_EQ(table.add(&c), 3);
  EXPECT_EQ(table.add(&d), 0);  // every handle is live

  table.take(2);
  // Counting on past 3 wraps to 1, which is still live with a, so the freed 2 is the next handle.
  EXPECT_EQ(table.add(&d), 2);  // wrapped past live 1, and 3 is live
  EXPECT_EQ(table.take(1), &a);
  EXPECT_EQ(table.take(2), &d);
  EXPECT_EQ(table.take(3), &c);
}

TEST(KavrelInstanceTable, WrapsFromTheLargestHandleToOne) {
  // The library's own range, entered at its last handle.
  test_support::BoundedInstanceTable table(std::numeric_limits<int32_t>::max(),
                                           std::numeric_limits<int32_t>::max());
  EXPECT_EQ(table.add(&a), std::numeric_limits<int32_t>::max());
  // The count goes on from the largest int to 1 without overflowing.
  EXPECT_EQ(table.add(&b), 1);
}

}  // namespace
}  // namespace tzr_mos
