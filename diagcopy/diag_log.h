// The copier's messages go to the Android log under one tag, which scripts
// reading the log match: it is fixed.
#ifndef DIAGCOPY_DIAG_LOG_H_
#define DIAGCOPY_DIAG_LOG_H_

#include <android/log.h>

#define DIAG_LOG_TAG "ZVDiagdataCopy"

#define DIAG_LOG(priority, ...) __android_log_print(priority, DIAG_LOG_TAG, __VA_ARGS__)
#define DIAG_LOGI(...) DIAG_LOG(ANDROID_LOG_INFO, __VA_ARGS__)
#define DIAG_LOGW(...) DIAG_LOG(ANDROID_LOG_WARN, __VA_ARGS__)
#define DIAG_LOGE(...) DIAG_LOG(ANDROID_LOG_ERROR, __VA_ARGS__)

#endif  // DIAGCOPY_DIAG_LOG_H_
