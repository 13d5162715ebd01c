/*
 * Picks the cycle's best candidate from the regular files in the candidate directory. Each name is
 * split into four fields (days, correct, amount, negative accuracy). The file kept has the highest
 * positive accuracy among those whose negative accuracy passes the bound.
 */
#include "cycle/ranking.h"

#include <cstdlib>
#include <vector>

#include <boost/filesystem.hpp>

#include "base/file_util.h"

namespace kelmo {

std::optional<RankedCandidate> rank_candidates(const std::string& candidate_dir,
                                               const Settings& settings) {
  const double neg_acc_lower_bound = settings.real("NEGATIVE_ACC_LOWER_BOUND");
  RankedCandidate best;
  for (const std::string& path : regular_files_in(candidate_dir)) {
    const std::vector<std::string> fields =
        split_list(boost::filesystem::path(path).filename().string());
    if (fields.size() != 4) continue;
    // For example, 7_40_50_0.95 gives 40 / 50 = 0.8, and 0.95 x 100 = 95 beats a bound of 90.
    const float pos_acc = static_cast<float>(std::atoi(fields[1].c_str())) /
                          static_cast<float>(std::atoi(fields[2].c_str()));
    const float neg_acc = static_cast<float>(std::atof(fields[3].c_str()));
    // The strict comparison keeps the first listed file on ties. A 0/0 accuracy is NaN and never
    // compares greater, and since the start is 0, a zero accuracy never wins.
    if (pos_acc > best.pos_acc && static_cast<double>(neg_acc * 100.0f) > neg_acc_lower_bound) {
      best.pos_acc = pos_acc;
      best.path = path;
      best.days = std::atoi(fields[0].c_str());
    }
  }
  if (best.path.empty()) return std::nullopt;
  return best;
}

}  // namespace kelmo
