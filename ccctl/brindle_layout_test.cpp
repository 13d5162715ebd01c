#include "brindle.h"

#include <sys/ioctl.h>

#include <type_traits>

#include <gtest/gtest.h>

namespace {

// Where each field lands is held by the static_asserts in brindle.h.
TEST(BrindleLayout, RequestCodeIsReadWriteOfTheWholeRecord) {
  EXPECT_EQ(CC_CTL_REQUEST_CODE, static_cast<unsigned long>(_IOWR('c', 0, CC_CTL_REQUEST)));
  EXPECT_EQ(_IOC_DIR(CC_CTL_REQUEST_CODE), static_cast<unsigned>(_IOC_READ | _IOC_WRITE));
  EXPECT_EQ(_IOC_SIZE(CC_CTL_REQUEST_CODE), 80u);
}

// Users link against the exported class: its size and the width of the
// enumerations are part of that interface.
TEST(BrindleLayout, ExportedTypesKeepTheirWidths) {
  EXPECT_EQ(sizeof(CC_CTL_GROUP), 4u);
  EXPECT_EQ(sizeof(CC_CTL_CATEGORY), 4u);
  EXPECT_EQ(sizeof(CC_CTL_TYPE), 4u);
  EXPECT_EQ(sizeof(CC_PRIO), 4u);
  // group, fd, pid, ppid, bind_leader: four ints and a bool, no vtable.
  EXPECT_EQ(sizeof(Brindle), 20u);
  EXPECT_FALSE(std::is_polymorphic_v<Brindle>);
  EXPECT_FALSE(std::is_copy_constructible_v<Brindle>);
  EXPECT_FALSE(std::is_copy_assignable_v<Brindle>);
}

}  // namespace
