#include <cutils/properties.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Built from DEVICE_ROOT like the library's own directory path; this file has no fallback, so the
// build must define DEVICE_ROOT.
const fs::path kPropertyDir = fs::path(DEVICE_ROOT) / "dev/__properties__";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A length that differs from strlen of the buffer would mean property_get wrote an embedded NUL or
// put the terminator in the wrong place.
std::string get(const char* key, const char* default_value = nullptr) {
  char value[PROPERTY_VALUE_MAX];
  const int length = property_get(key, value, default_value);
  EXPECT_EQ(static_cast<size_t>(length), std::string(value).size());
  return value;
}

class PropertiesTest : public ::testing::Test {
 protected:
  // Starts without even the parent of the property directory.
  void SetUp() override { fs::remove_all(kPropertyDir.parent_path()); }
};

TEST_F(PropertiesTest, StoresBareValueInFileNamedAfterKey) {
  ASSERT_EQ(property_set("vendor.test.status", "beginning"), 0);
  EXPECT_EQ(read_file(kPropertyDir / "vendor.test.status"), "beginning");
  EXPECT_EQ(get("vendor.test.status"), "beginning");

  // An empty value gives an empty file, and get returns "" rather than the default: a present file
  // that reads 0 bytes is not the negative length that selects the fallback.
  ASSERT_EQ(property_set("vendor.test.status", ""), 0);
  EXPECT_EQ(read_file(kPropertyDir / "vendor.test.status"), "");
  EXPECT_EQ(get("vendor.test.status", "unused"), "");
}

TEST_F(PropertiesTest, ReplacesFileAsAWholeAndLeavesNoTemporaries) {
  ASSERT_EQ(property_set("vendor.test.status", "beginning"), 0);
  const int old_fd = open((kPropertyDir / "vendor.test.status").c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);

  ASSERT_EQ(property_set("vendor.test.status", "ok"), 0);

  // A reader that opened the old file still sees the whole old value: the
  // new value arrived in a new file, not by rewriting the old one.
  char buf[32] = {};
  // 9 is the length of "beginning"; the open descriptor still refers to the file that the rename
  // replaced.
  EXPECT_EQ(read(old_fd, buf, sizeof buf - 1), 9);
  EXPECT_STREQ(buf, "beginning");
  close(old_fd);
  EXPECT_EQ(read_file(kPropertyDir / "vendor.test.status"), "ok");

  // A single entry means the temporary .vendor.test.status.XXXXXX file was renamed into place and
  // not left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(kPropertyDir)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(PropertiesTest, RefusesValuesLongerThan91Characters) {
  const std::string longest(PROPERTY_VALUE_MAX - 1, 'v');
  ASSERT_EQ(property_set("vendor.test.long", longest.c_str()), 0);
  EXPECT_EQ(get("vendor.test.long"), longest);

  // 92 characters leave no room for the terminator, so property_set refuses before writing, and
  // the file keeps the 91-character value.
  const std::string too_long(PROPERTY_VALUE_MAX, 'w');
  EXPECT_EQ(property_set("vendor.test.long", too_long.c_str()), -1);
  EXPECT_EQ(read_file(kPropertyDir / "vendor.test.long"), longest);
}

TEST_F(PropertiesTest, UnsetPropertyYieldsDefault) {
  EXPECT_EQ(get("vendor.test.unset", "fallback"), "fallback");
  EXPECT_EQ(get("vendor.test.unset"), "");
  const std::string long_default(200, 'd');
  // A 200-character default is cut to PROPERTY_VALUE_MAX - 1 = 91 characters.
  EXPECT_EQ(get("vendor.test.unset", long_default.c_str()), long_default.substr(0, 91));
}

TEST_F(PropertiesTest, RefusesKeysThatAreNotPlainNames) {
  EXPECT_EQ(property_set("", "x"), -1);
  EXPECT_EQ(property_set("..", "x"), -1);
  EXPECT_EQ(property_set("../escape", "x"), -1);
  EXPECT_EQ(property_set(nullptr, "x"), -1);
  EXPECT_EQ(property_set("vendor.test.null", nullptr), -1);
  EXPECT_FALSE(fs::exists(kPropertyDir / ".." / "escape"));
}

}  // namespace
