#include "cycle/product_stages.h"

#include <cstdlib>
#include <ctime>
#include <iostream>

#include "base/clock.h"
#include "base/device_paths.h"
#include "cycle/chunk_unpack.h"
#include "cycle/promotion.h"
#include "model/dataset_builder.h"
#include "model/evaluation.h"
#include "model/net_descriptions.h"
#include "model/network_trainer.h"
#include "model/weight_export.h"
#include "samples/event_extraction.h"

namespace kelmo {
namespace {

// Seeds the C library generator once per run; the dataset builder's
// shuffle draws from it later in the same run.
int seeded_chunk_start() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return std::rand() % 10;
}

// The chunk directory appears only once the whole archive is on disk; a
// tar that fails (a full disk, a damaged archive) leaves no directory.
bool unpack_with_tar(int index) {
  std::cout.flush();
  return unpack_chunk_whole(
      device_paths::data_dir(), "chunk" + std::to_string(index),
      [index](const std::string& into_dir) {
        return std::system(device_paths::chunk_unpack_command(index, into_dir).c_str()) == 0;
      });
}

}  // namespace

CycleEnvironment product_environment() {
  CycleEnvironment environment;
  environment.settings_file = device_paths::settings_file();
  environment.success_marker = device_paths::success_marker();
  environment.sensor_hub_weights = device_paths::sensor_hub_weights();
  environment.now_ms = realtime_ms;
  environment.random_chunk_start = seeded_chunk_start;
  environment.unpack_chunk = unpack_with_tar;
  return environment;
}

CycleStages product_stages() {
  CycleStages stages;
  stages.write_net_descriptions = [] { write_net_descriptions(); };
  stages.extract_event_windows = [](const std::string& dest_dir, uint64_t from_ms, uint64_t to_ms) {
    return extract_event_windows(dest_dir, from_ms, to_ms);
  };
  stages.build_lmdb_dataset = [](const std::string& sample_dir, int32_t neg_per_pos,
                                 const std::string& negative_list_path) {
    return build_lmdb_dataset(sample_dir, neg_per_pos, negative_list_path);
  };
  stages.train_network = [] { train_network(); };
  stages.evaluate_model = [](const std::string& weights_path, const std::string& sample_dir) {
    return evaluate_model(weights_path, sample_dir);
  };
  stages.export_weights = [](const std::string& weights_path) { export_weights(weights_path); };
  stages.finish_cycle = finish_training_cycle;
  return stages;
}

}  // namespace kelmo
