#include "diag_paths.h"

// DEVICE_ROOT is empty on the device; a scratch build places the whole
// device under a directory of its own.
#ifndef DEVICE_ROOT
#define DEVICE_ROOT ""
#endif

namespace diagcopy {

const char DIAGNOSE_PATH[] = DEVICE_ROOT "/mnt/vendor/persist/ZVDiagnose/zvdiagnosedata";
const char DIAGNOSE_PATH_SDCARD[] = DEVICE_ROOT "/storage/emulated/0/zvdiagnose";
const char DIAGNOSE_LOG_PATH_SDCARD[] = DEVICE_ROOT "/storage/emulated/0/zvdiagnose/log";
const char DIAG_LOG_BASE[] = DEVICE_ROOT "/data/zvdiagnose";
const char kSharedStorage[] = DEVICE_ROOT "/storage/emulated/0";

}  // namespace diagcopy
