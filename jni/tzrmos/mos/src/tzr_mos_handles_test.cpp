#include "tzr_mos_handles.h"

#include <gtest/gtest.h>

namespace tzr_mos {
namespace {

int a, b, c, d;

TEST(KavrelInstanceTable, HandlesNameTheirInstanceUntilTaken) {
  InstanceTable table;
  const int32_t ha = table.Add(&a);
  const int32_t hb = table.Add(&b);
  EXPECT_GT(ha, 0);
  EXPECT_GT(hb, 0);
  EXPECT_NE(ha, hb);

  EXPECT_EQ(table.Take(hb), &b);
  EXPECT_EQ(table.Take(hb), nullptr);  // already taken
  EXPECT_EQ(table.Take(0), nullptr);
  EXPECT_EQ(table.Take(-1), nullptr);
  EXPECT_EQ(table.Take(hb + 1000), nullptr);
  EXPECT_EQ(table.Take(ha), &a);
  EXPECT_EQ(table.size(), 0u);
}

TEST(KavrelInstanceTable, NullInstanceGetsNoHandle) {
  InstanceTable table;
  EXPECT_EQ(table.Add(nullptr), 0);
  EXPECT_EQ(table.size(), 0u);
}

TEST(KavrelInstanceTable, TakenHandleIsNotReusedAtOnce) {
  InstanceTable table;
  const int32_t first = table.Add(&a);
  table.Take(first);
  const int32_t second = table.Add(&b);
  EXPECT_NE(second, first);
  EXPECT_EQ(table.Take(first), nullptr);  // a stale handle names nothing
  EXPECT_EQ(table.Take(second), &b);
}

TEST(KavrelInstanceTable, WrapSkipsLiveHandlesAndStopsWhenFull) {
  InstanceTable table(1, 3);
  EXPECT_EQ(table.Add(&a), 1);
  EXPECT_EQ(table.Add(&b), 2);
  EXPECT_EQ(table.Add(&c), 3);
  EXPECT_EQ(table.Add(&d), 0);  // every handle is live

  table.Take(2);
  EXPECT_EQ(table.Add(&d), 2);  // wrapped past live 1, and 3 is live
  EXPECT_EQ(table.Take(1), &a);
  EXPECT_EQ(table.Take(2), &d);
  EXPECT_EQ(table.Take(3), &c);
}

TEST(KavrelInstanceTable, WrapsFromTheLargestHandleToOne) {
  InstanceTable table(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(table.Add(&a), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(table.Add(&b), 1);
}

}  // namespace
}  // namespace tzr_mos
