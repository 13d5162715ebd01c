// Choosing the cycle's best candidate from the scored copies that the
// candidate training left in the candidate directory.
#ifndef KELMO_TRAINER_CYCLE_RANKING_H_
#define KELMO_TRAINER_CYCLE_RANKING_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/settings.h"

namespace kelmo {

// The best scored candidate: its file, positive accuracy and day count.
struct RankedCandidate {
  std::string path;
  float pos_acc = 0.0f;
  int32_t days = 0;
};

// Ranks the scored copies in `candidate_dir` (names "<days>_<correct>_
// <amount>_<neg_acc>"): the highest positive accuracy among those whose
// negative accuracy x 100 exceeds NEGATIVE_ACC_LOWER_BOUND; ties keep the
// file the directory lists first. Nothing when no file qualifies. The
// bound is read once, first: a missing bound throws MissingSettingError,
// as a missing setting does everywhere else.
[[nodiscard]] std::optional<RankedCandidate> rank_candidates(const std::string& candidate_dir,
                                                             const Settings& settings);

}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_RANKING_H_
