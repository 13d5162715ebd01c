/*
 * Stores settings in an unordered map filled from the key/value lines of one file; lookups throw
 * MissingSettingError for an absent key, and the numeric and list readers convert the value text
 * on each call.
 */
#include "base/settings.h"

#include <cstdlib>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "base/device_paths.h"
#include "base/file_util.h"

namespace kelmo {

MissingSettingError::MissingSettingError(const std::string& key)
    : Error("missing setting: " + key), key_(key) {}

bool Settings::insert(const std::string& key, const std::string& value) {
  // emplace leaves an existing key untouched, so the first definition wins and a repeat returns
  // false.
  return values_.emplace(key, value).second;
}

const std::string& Settings::at(const std::string& key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) throw MissingSettingError(key);
  return it->second;
}

int Settings::integer(const std::string& key) const {
  // atoi reads the leading digits, so "12abc" gives 12 and "abc" gives 0.
  return std::atoi(at(key).c_str());
}

double Settings::real(const std::string& key) const {
  return std::atof(at(key).c_str());
}

std::vector<std::string> Settings::list(const std::string& key) const {
  return split_list(at(key));
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, text, boost::algorithm::is_any_of("_"));
  return parts;
}

Settings load_settings_from(const std::string& path) {
  Settings settings;
  for_each_key_value_line(path, [&settings](const std::string& key, const std::string& value) {
    settings.insert(key, value);
  });
  return settings;
}

Settings load_settings() {
  return load_settings_from(device_paths::settings_file());
}

}  // namespace kelmo
