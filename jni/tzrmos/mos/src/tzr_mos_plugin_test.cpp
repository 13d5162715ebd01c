/*
 * Drives omadm_mos_plugin_register end to end and reads the results from durnet_testing's accepted
 * and rejected records, block counts and log lines. The tests check the record's URI copy and its
 * tree operations, and the fallback to and init at ./ManagedObjects. They also check the release
 * and the result 16 when the session rejects the record, and that a failed allocation offers
 * nothing yet still succeeds.
 */
#include "tzr_mos_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "durnet_testing.h"

namespace {

using ::testing::ElementsAre;

// Each prefix is module 01, the twenty-character tail of jni/tzrmos/mos/src/tzr_mos_plugin, and
// the fixed log point padded to five places, e.g. 49 as "   49".
constexpr char kEntry[] = "[01] s/src/tzr_mos_plugin.   49: +prv_mos_plugin_register";
constexpr char kCreateEntry[] = "[01] s/src/tzr_mos_plugin.   25: +prv_plugin_create";
constexpr char kCreateExit[] = "[01] s/src/tzr_mos_plugin.   42: -prv_plugin_create";
constexpr char kExit[] = "[01] s/src/tzr_mos_plugin.   63: -prv_mos_plugin_register";

class KavrelPluginRegister : public ::testing::Test {
 protected:
  void SetUp() override { durnet_testing::Reset(); }

  // The record the engine accepted from the only registration.
  static const TzrMoInterface& OnlyRecord() {
    const auto accepted = durnet_testing::AcceptedRecords();
    EXPECT_EQ(accepted.size(), 1u);
    return *static_cast<const TzrMoInterface*>(accepted.at(0).record);
  }
};

TEST_F(KavrelPluginRegister, AcceptedRecordHoldsUriCopyAndTreeOperations) {
  // A writable array, so the record's URI can be told apart from the caller's by address.
  char uri[] = "./Vendor/Ext";
  EXPECT_EQ(omadm_mos_plugin_register(uri), 0);

  const TzrMoInterface& mo = OnlyRecord();
  EXPECT_STREQ(mo.uri, "./Vendor/Ext");
  EXPECT_NE(mo.uri, uri);
  EXPECT_TRUE(durnet_testing::IsLiveBlock(mo.uri));
  EXPECT_NE(mo.init, nullptr);
  EXPECT_EQ(mo.close, &tzr_tree_close);
  EXPECT_EQ(mo.is_node, &tzr_tree_is_node);
  EXPECT_EQ(mo.find_urn, &tzr_tree_findURN);
  EXPECT_EQ(mo.get, &tzr_tree_get);
  EXPECT_EQ(mo.set, &tzr_tree_set);
  EXPECT_EQ(mo.get_acl, &tzr_tree_getNodeACL);
  EXPECT_EQ(mo.set_acl, &tzr_tree_setNodeACL);
  EXPECT_EQ(mo.remove, &tzr_tree_delete);
  EXPECT_EQ(mo.exec, &tzr_tree_exec);

  // Slot 72 still holds what the allocator left there.
  unsigned char untouched[8];
  // kFreshBlockByte is what a new block holds before it is written, so a slot nobody wrote still
  // matches it byte for byte.
  std::memset(untouched, durnet_testing::kFreshBlockByte, sizeof untouched);
  EXPECT_EQ(std::memcmp(&mo.unnamed_operation, untouched, sizeof untouched), 0);

  EXPECT_THAT(durnet_testing::LogLines(), ElementsAre(kEntry, kCreateEntry, kCreateExit, kExit));
}

TEST_F(KavrelPluginRegister, NullUriGivesManagedObjectsLocation) {
  EXPECT_EQ(omadm_mos_plugin_register(nullptr), 0);
  EXPECT_STREQ(OnlyRecord().uri, "./ManagedObjects");
}

TEST_F(KavrelPluginRegister, InitInitialisesTreeAtManagedObjectsWhateverTheUri) {
  omadm_mos_plugin_register("./Vendor/Ext");
  int init_arg = 0;
  // init hands its argument straight to tzr_tree_init, as the arg check below shows.
  EXPECT_EQ(OnlyRecord().init(&init_arg), 0);

  const auto inits = durnet_testing::TreeInits();
  ASSERT_EQ(inits.size(), 1u);
  // Always ./ManagedObjects, though the record's URI is ./Vendor/Ext.
  EXPECT_EQ(inits[0].location, "./ManagedObjects");
  EXPECT_EQ(inits[0].arg, &init_arg);
}

TEST_F(KavrelPluginRegister, RejectedRecordIsLoggedAndReleased) {
  durnet_testing::RejectRecords(3);
  const std::size_t live_before = durnet_testing::LiveBlockCount();

  // The engine's 3 is not passed through: the registration reports its own 16.
  EXPECT_EQ(omadm_mos_plugin_register("./Vendor/Ext"), 16);

  EXPECT_THAT(durnet_testing::LogLines(),
              ElementsAre(kEntry, kCreateEntry, kCreateExit,
                          "[01] s/src/tzr_mos_plugin.   57: Adding MOs plugin failed: 3\r\n"));
  const auto rejected = durnet_testing::RejectedRecords();
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].code, 3);
  EXPECT_FALSE(durnet_testing::IsLiveBlock(rejected[0].record));
  EXPECT_FALSE(durnet_testing::IsLiveBlock(rejected[0].uri));
  // Both the record and its URI copy were freed, so the block count is back where it was.
  EXPECT_EQ(durnet_testing::LiveBlockCount(), live_before);
  EXPECT_EQ(durnet_testing::UnknownFrees(), 0u);
  EXPECT_TRUE(durnet_testing::AcceptedRecords().empty());
}

// Running out of memory for the record or for its URI copy is not an
// error of the registration: it only leaves the trace lines.
TEST_F(KavrelPluginRegister, FailedAllocationOffersNothingAndSucceeds) {
  const char* uri = "./Vendor/Ext";
  // First the record's 96 bytes fail, then the 13 bytes of the URI copy: the 12 characters of
  // ./Vendor/Ext plus the terminator.
  for (std::size_t failing : {sizeof(TzrMoInterface), std::strlen(uri) + 1}) {
    SCOPED_TRACE(failing);
    durnet_testing::Reset();
    durnet_testing::FailAllocationsOfSize(failing);
    const std::size_t live_before = durnet_testing::LiveBlockCount();

    EXPECT_EQ(omadm_mos_plugin_register(uri), 0);

    EXPECT_THAT(durnet_testing::LogLines(), ElementsAre(kEntry, kCreateEntry, kCreateExit, kExit));
    EXPECT_TRUE(durnet_testing::AcceptedRecords().empty());
    EXPECT_TRUE(durnet_testing::RejectedRecords().empty());
    // When the URI copy fails the record is freed too, so no block is left either way.
    EXPECT_EQ(durnet_testing::LiveBlockCount(), live_before);
  }
}

}  // namespace
