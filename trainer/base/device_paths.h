// Every absolute device path the trainer uses, formed in this one place.
//
// KELMO_DEVICE_ROOT is empty in the product build, so the paths are the
// device's own; test and demo builds set it to a directory that stands for
// the whole device.
#ifndef KELMO_TRAINER_BASE_DEVICE_PATHS_H_
#define KELMO_TRAINER_BASE_DEVICE_PATHS_H_

#include <string>

#ifndef KELMO_DEVICE_ROOT
#define KELMO_DEVICE_ROOT ""
#endif

namespace kelmo {
namespace device_paths {

inline std::string on_device(const char* product_path) {
  return std::string(KELMO_DEVICE_ROOT) + product_path;
}

// The trainer's fixed root directory, with its trailing "/".
inline std::string fixed_root() {
  return on_device("/data/training/kelmo/");
}

inline std::string settings_file() {
  return on_device("/data/training/kelmo/kelmo_setting.config");
}

inline std::string success_marker() {
  return on_device("/data/training/kelmo/TRAIN_SUCCESS");
}

// The weights file the sensor hub reads.
inline std::string sensor_hub_weights() {
  return on_device("/mnt/vendor/persist/sensors/pickup_nn_wb.txt");
}

// The data directory below the fixed root that holds the chunk archives.
inline std::string data_dir() {
  return on_device("/data/training/kelmo/data/");
}

// The shell command that unpacks chunk `index` into `into_dir`.
inline std::string chunk_unpack_command(int index, const std::string& into_dir) {
  return "tar -zxf " + data_dir() + "chunk" + std::to_string(index) + ".tar.gz -C " + into_dir;
}

}  // namespace device_paths
}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_DEVICE_PATHS_H_
