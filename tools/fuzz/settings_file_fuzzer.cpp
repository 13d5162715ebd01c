// The settings file reader on arbitrary file content. Besides surviving
// it, the reader must agree with the file's rules: each line defines its
// first word as a key with its second word as the value, the first
// definition of a key wins, and lines with fewer than two words define
// nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/settings.h"
#include "fuzz_support.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next whitespace-separated word of `line` from `at`, or empty.
std::string_view next_word(std::string_view line, size_t& at) {
  while (at < line.size() && is_blank(line[at])) ++at;
  const size_t begin = at;
  while (at < line.size() && !is_blank(line[at])) ++at;
  return line.substr(begin, at - begin);
}

std::unordered_map<std::string, std::string> expected_settings(std::string_view text) {
  std::unordered_map<std::string, std::string> expected;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t at = 0;
    const std::string_view key = next_word(line, at);
    const std::string_view value = next_word(line, at);
    if (!value.empty()) expected.emplace(std::string(key), std::string(value));
  }
  return expected;
}

// Every key the trainer reads, through every conversion it applies.
constexpr const char* kKeys[] = {"ROOT_DIR",
                                 "DB_NAME",
                                 "STATUS_FILE_PATH",
                                 "MAX_DAYS",
                                 "PAST_N_DAYS_FOR_TRAINING",
                                 "NEG_PER_POS_TARGETS",
                                 "MAX_ITER",
                                 "NEGATIVE_ACC_LOWER_BOUND",
                                 "WINDOW_SIZE",
                                 "MAX_CURRENT_SAMPLE_AMOUNT",
                                 "IMPROVE_THRESHOLD"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = kelmo_fuzz::as_view(data, size);
  const std::string path = kelmo_fuzz::write_scratch_file("kelmo_setting.config", text);
  const kelmo::Settings settings = kelmo::load_settings_from(path);

  const auto expected = expected_settings(text);
  if (settings.size() != expected.size()) kelmo_fuzz::fail("settings: wrong number of keys");
  for (const auto& [key, value] : expected) {
    if (settings.at(key) != value) kelmo_fuzz::fail("settings: wrong value of " + key);
  }

  for (const char* key : kKeys) {
    try {
      (void)settings.integer(key);
      (void)settings.real(key);
      (void)settings.list(key);
    } catch (const kelmo::MissingSettingError&) {
      if (settings.contains(key)) kelmo_fuzz::fail("settings: present key reported missing");
    }
  }
  return 0;
}
