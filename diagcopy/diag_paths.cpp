#include "diag_paths.h"

// DEVICE_ROOT is empty on the device; a scratch build places the whole
// device under a directory of its own.
#ifndef DEVICE_ROOT
#define DEVICE_ROOT ""
#endif

namespace diagcopy {

const char kDiagnosePath[] = DEVICE_ROOT "/mnt/vendor/persist/ZVDiagnose/zvdiagnosedata";
const char kDiagnosePathSdcard[] = DEVICE_ROOT "/storage/emulated/0/zvdiagnose";
const char kDiagnoseLogPathSdcard[] = DEVICE_ROOT "/storage/emulated/0/zvdiagnose/log";
const char kDiagLogBase[] = DEVICE_ROOT "/data/zvdiagnose";
const char kSharedStorage[] = DEVICE_ROOT "/storage/emulated/0";

}  // namespace diagcopy
