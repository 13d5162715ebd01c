// diagdata_copy: copies the diagnostic logs and the persisted diagnostic
// data file to shared storage and reports the outcome in a property.
#include <cutils/properties.h>

#include "diag_copy.h"
#include "diag_log.h"

int main(int /*argc*/, char** /*argv*/) {
  property_set(diagcopy::kCopyStatusProperty, "beginning");

  // The data copy goes into the directory the log copy has just rebuilt;
  // both reach it from the one descriptor of the shared storage.
  const diagcopy::SharedStorage storage = diagcopy::open_shared_storage();
  if (diagcopy::copyDiagLogToSdcard(storage) != 0) {
    property_set(diagcopy::kCopyStatusProperty, "fail");
    DIAG_LOGE("Copy diag log to sdcard failed");
    return -1;
  }
  if (diagcopy::copyDiagDataToSdcard(storage) != 0) {
    property_set(diagcopy::kCopyStatusProperty, "fail");
    DIAG_LOGE("Copy diag data to sdcard failed");
    return -1;
  }
  property_set(diagcopy::kCopyStatusProperty, "ok");
  return 0;
}
