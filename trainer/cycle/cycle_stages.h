// What the training cycle driver calls, and what it hands to the end of
// the cycle. The product wires the stages to the real functions; tests
// replace them with doubles.
#ifndef KELMO_TRAINER_CYCLE_CYCLE_STAGES_H_
#define KELMO_TRAINER_CYCLE_CYCLE_STAGES_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/settings.h"
#include "base/status_record.h"
#include "model/evaluation.h"

namespace kelmo {

struct CycleContext;

struct CycleStages {
  std::function<void()> write_net_descriptions;
  // (dest_dir, from_ms, to_ms) -> count of events, or -1 for no event row.
  std::function<int32_t(const std::string&, uint64_t, uint64_t)> extract_event_windows;
  // (sample_dir, neg_per_pos, negative_list_path) -> records, or -1.
  std::function<int32_t(const std::string&, int32_t, const std::string&)> build_lmdb_dataset;
  std::function<void()> train_network;
  // (weights_path, sample_dir)
  std::function<EvaluationResult(const std::string&, const std::string&)> evaluate_model;
  std::function<void(const std::string&)> export_weights;
  // Ranks the candidates, promotes the best one and records the cycle;
  // returns the run's exit status.
  std::function<int(CycleContext&, const CycleStages&)> finish_cycle;
};

// The run's values that the end of the cycle continues with.
struct CycleContext {
  Settings settings;
  StatusRecord status;
  uint64_t now_ms = 0;
  int32_t force_days = 0;
  int32_t improve_threshold = 0;
  bool long_window = false;
  // Candidates this run trained (not those a resumed cycle had already).
  int32_t candidates_trained = 0;
  std::string root_dir;
  std::string success_marker;
  std::string status_path;
  std::string db_path;
  std::string ok_models_path;
  std::string current_best_path;
  std::string last_best_path;
  std::string daily_val_dir;
  std::string chunk_dir;
  std::string candidate_dir;
};

}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_CYCLE_STAGES_H_
