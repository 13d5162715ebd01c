/*
 * Builds the paths of the final snapshot's model and solver-state files from settings; both share
 * one stem and differ only in suffix.
 */
#include "base/snapshot_names.h"

namespace kelmo {
namespace {

std::string final_snapshot_stem(const Settings& settings) {
  // Keys are joined with no separator, so ROOT_DIR and CKPT_DIR must end in "/" themselves.
  return settings.at("ROOT_DIR") + settings.at("CKPT_DIR") + settings.at("CKPT_PREFIX") + "_iter_" +
         zero_fill_iterations(settings.at("MAX_ITER")) + "_loss_inf_";
}

}  // namespace

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string zero_fill_iterations(const std::string& max_iter) {
  std::string filled = max_iter;
  // Longer values are left whole, not cut to eight.
  if (filled.size() < 8) filled.insert(0, 8 - filled.size(), '0');
  return filled;
}

std::string final_snapshot_model(const Settings& settings) {
  return final_snapshot_stem(settings) + kModelSuffix;
}

std::string final_snapshot_state(const Settings& settings) {
  return final_snapshot_stem(settings) + kStateSuffix;
}

}  // namespace kelmo
