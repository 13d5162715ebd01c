/*
 * Tests for the settings loader, each writing text to a file in a temporary directory and loading
 * it back: which words of a line are kept, which definition of a repeated key wins, how a missing
 * key or file behaves, and how values convert to numbers and lists.
 */
#include "base/settings.h"

#include <gtest/gtest.h>

#include "files/testing/test_support.h"

namespace kelmo {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Writes the text to a fresh file and loads it; the directory is removed on return, after the
// settings have been read into the returned value.
Settings parse(const std::string& text) {
  TempDir dir;
  write_file(dir / "settings", text);
  return load_settings_from(dir / "settings");
}

TEST(SettingsTest, ReadsFirstTwoWordsOfEachLine) {
  // Leading spaces and tabs and the trailing carriage return are dropped, words past the second
  // are ignored, and lines with fewer than two words are skipped, which leaves five keys.
  const Settings settings = parse(
      "ROOT_DIR /data/training/kelmo/\n"
      "  \tWINDOW_SIZE 20\r\n"
      "DB_NAME events.db trailing words\n"
      "ONLY_KEY\n"
      "\n"
      "# comment\n"
      "MAX_ITER 20000");
  EXPECT_EQ(settings.at("ROOT_DIR"), "/data/training/kelmo/");
  EXPECT_EQ(settings.at("WINDOW_SIZE"), "20");
  EXPECT_EQ(settings.at("DB_NAME"), "events.db");
  EXPECT_EQ(settings.at("MAX_ITER"), "20000");
  // No comment syntax: "#" is a key like any other.
  EXPECT_EQ(settings.at("#"), "comment");
  EXPECT_FALSE(settings.contains("ONLY_KEY"));
  EXPECT_EQ(settings.size(), 5u);
}

TEST(SettingsTest, FirstDefinitionWins) {
  const Settings settings = parse("MAX_DAYS 30\nMAX_DAYS -1\n");
  // The earlier 30 is kept, unlike read_status, where a repeated key's last line wins.
  EXPECT_EQ(settings.integer("MAX_DAYS"), 30);
}

TEST(SettingsTest, MissingKeyNamesTheKey) {
  const Settings settings = parse("");
  try {
    settings.at("WINDOW_SIZE");
    FAIL() << "lookup of a missing key succeeded";
  } catch (const MissingSettingError& error) {
    EXPECT_EQ(error.key(), "WINDOW_SIZE");
    EXPECT_STREQ(error.what(), "missing setting: WINDOW_SIZE");
  }
  // It is one of the trainer's errors, which main reports.
  EXPECT_THROW(settings.integer("MAX_DAYS"), Error);
}

TEST(SettingsTest, MissingFileGivesEmptySettings) {
  TempDir dir;
  EXPECT_EQ(load_settings_from(dir / "absent").size(), 0u);
}

TEST(SettingsTest, ConvertsAndSplitsValues) {
  // Numbers stop at the first character that is not part of one ("12abc" gives 12, "twelve" gives
  // 0), and list splits at every "_" and keeps empty pieces, so "_" gives two empty strings.
  const Settings settings = parse("A 7_14_30\nB 7__30\nC twelve\nD 0.9x\nE 12abc\nF _\n");
  EXPECT_EQ(settings.list("A"), (std::vector<std::string>{"7", "14", "30"}));
  EXPECT_EQ(settings.list("B"), (std::vector<std::string>{"7", "", "30"}));
  EXPECT_EQ(settings.list("F"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(settings.integer("C"), 0);
  EXPECT_DOUBLE_EQ(settings.real("D"), 0.9);
  EXPECT_EQ(settings.integer("E"), 12);
}

}  // namespace
}  // namespace kelmo
