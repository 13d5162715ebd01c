#include "samples/value_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmo {
namespace {

// The list as plain texts, axis-major, for comparing whole.
std::vector<std::string> texts(const ValueList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i]);
  return out;
}

TEST(ValueListTest, ReadingsAreSplitIntoAxesInAxisMajorOrder) {
  ValueList list;
  ASSERT_TRUE(list.parse("1,2,3\n-4.5,5e1,6\n"));
  EXPECT_EQ(texts(list), (std::vector<std::string>{"1", "-4.5", "2", "5e1", "3", "6"}));
}

// A database row is whatever the sensor service stored: short, long or
// cut readings must neither shift later values into the wrong axis nor
// read past the row.
TEST(ValueListTest, OddReadingsLeaveTheirOwnSlotsEmptyAndNothingElse) {
  ValueList list;
  ASSERT_TRUE(list.parse("7\n1,2\n3,4,5,6,7\n,,\n8,9,10\nlast without end"));
  ASSERT_EQ(list.size(), 15u) << "five readings; the piece after the last line feed is dropped";
  EXPECT_EQ(texts(list), (std::vector<std::string>{"", "1", "3", "", "8",    // x
                                                   "", "2", "4", "", "9",    // y
                                                   "", "", "5", "", "10"}))  // z
      << "no comma: all empty; two parts: z empty; extra parts ignored";
}

TEST(ValueListTest, ARowWithoutAnyCommaOrReadingHoldsNoValues) {
  ValueList list;
  EXPECT_FALSE(list.parse("1\n2\n"));
  EXPECT_EQ(texts(list), (std::vector<std::string>(6, "")));
  EXPECT_FALSE(list.parse(""));
  EXPECT_EQ(list.size(), 0u);
  EXPECT_FALSE(list.parse("1,2,3"));
  EXPECT_EQ(list.size(), 0u) << "a reading without its line feed is not one";
}

// The values are slices of the list's own copy of the text: parsing again
// replaces them all, and nothing refers to the caller's string.
TEST(ValueListTest, ParsingAgainReplacesTheValuesAndOwnsTheText) {
  ValueList list;
  std::string row = "1,2,3\n4,5,6\n";
  ASSERT_TRUE(list.parse(row));
  row.assign(row.size(), 'x');
  EXPECT_EQ(texts(list), (std::vector<std::string>{"1", "4", "2", "5", "3", "6"}));
  ASSERT_TRUE(list.parse("9,8,7\n"));
  EXPECT_EQ(texts(list), (std::vector<std::string>{"9", "8", "7"}));
}

}  // namespace
}  // namespace kelmo
