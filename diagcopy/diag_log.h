// The copier's messages go to the Android log under one tag.
#ifndef DIAGCOPY_DIAG_LOG_H_
#define DIAGCOPY_DIAG_LOG_H_

#include <android/log.h>

#define DIAG_LOG_TAG "ZVDiagdataCopy"

#define DIAG_LOGI(...) __android_log_print(ANDROID_LOG_INFO, DIAG_LOG_TAG, __VA_ARGS__)
#define DIAG_LOGW(...) __android_log_print(ANDROID_LOG_WARN, DIAG_LOG_TAG, __VA_ARGS__)
#define DIAG_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, DIAG_LOG_TAG, __VA_ARGS__)

#endif  // DIAGCOPY_DIAG_LOG_H_
