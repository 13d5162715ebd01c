#include "brindle.h"

#include <sys/ioctl.h>

#include <cstring>
#include <type_traits>

#include <gtest/gtest.h>

namespace {

template <typename T>
T ReadAt(const unsigned char* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// The driver sees bytes, not members: check where each value lands.
TEST(BrindleLayout, FieldsLandAtTheirByteOffsets) {
  CC_CTL_REQUEST request{};
  request.pid = 0x01020304;
  request.ppid = 0x05060708;
  request.value = 0xA1A2A3A4;
  request.prio = CC_PRIO{11};
  request.group = CC_CTL_GROUP{12};
  request.category = CC_CTL_CATEGORY{13};
  request.type = CC_CTL_TYPE{14};
  request.data1 = 0x1111111122222222;
  request.data2 = 0x3333333344444444;
  request.data3 = 0x5555555566666666;
  request.data4 = 0x7777777788888888;
  request.result = 0x99999999AAAAAAAA;
  request.bind_leader = 1;

  unsigned char bytes[80];
  static_assert(sizeof bytes == sizeof request);
  std::memcpy(bytes, &request, sizeof bytes);

  EXPECT_EQ(ReadAt<int32_t>(bytes, 0), 0x01020304);
  EXPECT_EQ(ReadAt<int32_t>(bytes, 4), 0x05060708);
  EXPECT_EQ(ReadAt<uint32_t>(bytes, 8), 0xA1A2A3A4u);
  EXPECT_EQ(ReadAt<int32_t>(bytes, 12), 11);
  EXPECT_EQ(ReadAt<int32_t>(bytes, 16), 12);
  EXPECT_EQ(ReadAt<int32_t>(bytes, 20), 13);
  EXPECT_EQ(ReadAt<int32_t>(bytes, 24), 14);
  EXPECT_EQ(ReadAt<uint32_t>(bytes, 28), 0u);
  EXPECT_EQ(ReadAt<uint64_t>(bytes, 32), 0x1111111122222222u);
  EXPECT_EQ(ReadAt<uint64_t>(bytes, 40), 0x3333333344444444u);
  EXPECT_EQ(ReadAt<uint64_t>(bytes, 48), 0x5555555566666666u);
  EXPECT_EQ(ReadAt<uint64_t>(bytes, 56), 0x7777777788888888u);
  EXPECT_EQ(ReadAt<uint64_t>(bytes, 64), 0x99999999AAAAAAAAu);
  EXPECT_EQ(bytes[72], 1);
  EXPECT_EQ(bytes[73] | bytes[74] | bytes[75], 0);
  EXPECT_EQ(ReadAt<uint32_t>(bytes, 76), 0u);
}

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
