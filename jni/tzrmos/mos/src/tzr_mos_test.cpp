/*
 * Checks tzr_mos_createInstance and tzr_mos_destroyInstance through durnet_testing's logs and
 * block records, hand_out_handle with a two-handle BoundedInstanceTable, and the tail that
 * log_source_name keeps. Creating an instance registers the plug-in, and its record stays with the
 * engine after the instance is destroyed. An instance that gets no handle is destroyed at once.
 */
#include "tzr_mos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "durnet_testing.h"
#include "testing/bounded_instance_table.h"
#include "tzr_mos_handles.h"
#include "tzr_mos_log.h"
#include "tzr_mos_plugin.h"

namespace {

using ::testing::Contains;

class KavrelInstance : public ::testing::Test {
 protected:
  void SetUp() override { durnet_testing::Reset(); }
};

TEST_F(KavrelInstance, CreateLogsRootUriAndRegistersPlugin) {
  void* instance = tzr_mos_createInstance("./Vendor/Ext");
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(durnet_testing::IsLiveBlock(instance));

  const auto lines = durnet_testing::LogLines();
  // The create line below plus the four trace lines of a successful registration.
  ASSERT_EQ(lines.size(), 5u);
  // The source field keeps the twenty-character tail of the source name, as log_source_name does,
  // and the log point 18 is padded to five places.
  EXPECT_EQ(lines[0],
            "[01] rmos/mos/src/tzr_mos.   18: tzr_mos_createInstance: inMosRootURI= ./Vendor/Ext");
  EXPECT_THAT(durnet_testing::Events(), Contains("durnet: registered plug-in ./Vendor/Ext"));
  const auto accepted = durnet_testing::AcceptedRecords();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_STREQ(static_cast<const TzrMoInterface*>(accepted[0].record)->uri, "./Vendor/Ext");
  tzr_mos_destroyInstance(instance);
}

TEST_F(KavrelInstance, DestroyReleasesOnlyTheInstance) {
  void* instance = tzr_mos_createInstance("./Vendor/Ext");
  tzr_mos_destroyInstance(instance);

  EXPECT_FALSE(durnet_testing::IsLiveBlock(instance));
  EXPECT_EQ(durnet_testing::LogLines().back(),
            "[01] rmos/mos/src/tzr_mos.   29: tzr_mos_destroyInstance");
  // The registration and its record stay with the engine.
  ASSERT_EQ(durnet_testing::AcceptedRecords().size(), 1u);
  EXPECT_TRUE(durnet_testing::IsLiveBlock(durnet_testing::AcceptedRecords()[0].record));
}

TEST_F(KavrelInstance, DestroyOfNullOnlyLogs) {
  tzr_mos_destroyInstance(nullptr);
  EXPECT_EQ(durnet_testing::UnknownFrees(), 0u);
  // Only the destroy line is written, and nothing is freed.
  EXPECT_EQ(durnet_testing::LogLines().size(), 1u);
}

TEST_F(KavrelInstance, NullRootUriIsLoggedAndRegisteredAsManagedObjects) {
  void* instance = tzr_mos_createInstance(nullptr);
  EXPECT_EQ(durnet_testing::LogLines().at(0),
            "[01] rmos/mos/src/tzr_mos.   18: tzr_mos_createInstance: inMosRootURI= (null)");
  ASSERT_EQ(durnet_testing::AcceptedRecords().size(), 1u);
  // A null root URI leaves the record to fall back to ./ManagedObjects.
  EXPECT_STREQ(static_cast<const TzrMoInterface*>(durnet_testing::AcceptedRecords()[0].record)->uri,
               "./ManagedObjects");
  tzr_mos_destroyInstance(instance);
}

// Java can destroy only an instance it holds a handle of: one that gets
// none must not stay alive, and the live ones keep theirs.
TEST_F(KavrelInstance, CreateWithTheHandleTableFullDestroysTheNewInstanceOnly) {
  // The table hands out handles 1 and 2 only, so the third instance finds it full.
  tzr_mos::test_support::BoundedInstanceTable table(1, 2);
  void* first = tzr_mos_createInstance("./Vendor/A");
  void* second = tzr_mos_createInstance("./Vendor/B");
  ASSERT_EQ(tzr_mos::hand_out_handle(table, first), 1);
  ASSERT_EQ(tzr_mos::hand_out_handle(table, second), 2);

  void* third = tzr_mos_createInstance("./Vendor/C");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(tzr_mos::hand_out_handle(table, third), 0);
  // hand_out_handle destroyed the third instance itself, as the last log line shows.
  EXPECT_FALSE(durnet_testing::IsLiveBlock(third));
  EXPECT_EQ(durnet_testing::LogLines().back(),
            "[01] rmos/mos/src/tzr_mos.   29: tzr_mos_destroyInstance");
  EXPECT_EQ(durnet_testing::AcceptedRecords().size(), 3u) << "the registrations stay";
  EXPECT_EQ(durnet_testing::UnknownFrees(), 0u);

  // A null instance gets 0 and causes no destroy.
  EXPECT_EQ(tzr_mos::hand_out_handle(table, nullptr), 0);
  EXPECT_EQ(durnet_testing::UnknownFrees(), 0u);
  EXPECT_TRUE(durnet_testing::IsLiveBlock(first));
  EXPECT_TRUE(durnet_testing::IsLiveBlock(second));
  // The first two keep their handles; take hands the instances back so they can be destroyed.
  EXPECT_EQ(table.take(1), first);
  EXPECT_EQ(table.take(2), second);
  tzr_mos_destroyInstance(first);
  tzr_mos_destroyInstance(second);
}

TEST(KavrelLogSourceName, KeepsTheLastTwentyCharacters) {
  EXPECT_STREQ(tzr_mos::log_source_name("jni/tzrmos/mos/src/tzr_mos_plugin"),
               "s/src/tzr_mos_plugin");
  // 21 characters lose the first one; exactly 20 characters or fewer are kept whole.
  EXPECT_STREQ(tzr_mos::log_source_name("a23456789012345678901"), "23456789012345678901");
  EXPECT_STREQ(tzr_mos::log_source_name("12345678901234567890"), "12345678901234567890");
  EXPECT_STREQ(tzr_mos::log_source_name("tzr_mos"), "tzr_mos");
}

}  // namespace
