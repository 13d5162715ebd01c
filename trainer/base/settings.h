// The trainer's settings: key/value pairs read from one text file.
#ifndef KELMO_TRAINER_BASE_SETTINGS_H_
#define KELMO_TRAINER_BASE_SETTINGS_H_

#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace kelmo {

// Raised by a lookup of a key the settings file does not define. Nothing
// catches it below main: a missing setting stops the run.
class MissingSettingError : public Error {
 public:
  explicit MissingSettingError(const std::string& key);
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

class Settings {
 public:
  // Keeps the first definition of a key; returns false for a later one.
  bool insert(const std::string& key, const std::string& value);

  // The value text of `key`; throws MissingSettingError when it is absent.
  const std::string& at(const std::string& key) const;
  // atoi / atof of the value text, so non-numeric text reads as 0.
  int integer(const std::string& key) const;
  double real(const std::string& key) const;
  // The value split at every "_"; adjacent separators give empty elements.
  std::vector<std::string> list(const std::string& key) const;

  bool contains(const std::string& key) const { return values_.count(key) != 0; }
  size_t size() const { return values_.size(); }

 private:
  std::unordered_map<std::string, std::string> values_;
};

// Reads the settings file at `path`. A missing or unreadable file gives
// empty settings. Each line contributes its first two whitespace-separated
// words as key and value; lines with fewer words are skipped.
Settings load_settings_from(const std::string& path);

// Reads the device's settings file.
Settings load_settings();

// Splits `text` at every "_".
std::vector<std::string> split_list(const std::string& text);

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_SETTINGS_H_
