// Instance functions of the managed-object plug-in and the JNI utilities
// that the library exports.
#ifndef TZR_MOS_H_
#define TZR_MOS_H_

#include <jni.h>

#include "tzr_mos_export.h"

extern "C" {

// JNI_OnLoad is declared by <jni.h>; it registers the native methods of
// "com/oma/framework/mos/TzrMosProxy" and returns JNI_VERSION_1_4, or -1.

// Registers the proxy's native methods. Returns 0 or -1.
TZR_MOS_EXPORT int register_tzr_mos_jniContext(JNIEnv* env);

// Returns 0 once the methods are registered on `className`, -1 when the
// class is not found (its exception stays pending) or registration fails.
TZR_MOS_EXPORT int jniRegisterNativeMethods(JNIEnv* env, const char* className,
                                            const JNINativeMethod* methods, int count);

// Throws a new `className` with `message`. Returns 0, or -1 when the class
// is not found or cannot be thrown.
TZR_MOS_EXPORT int jniThrowException(JNIEnv* env, const char* className, const char* message);

// The calling thread's environment for JNI 1.4, or null when the library
// was not loaded by a VM or the thread is not attached.
TZR_MOS_EXPORT JNIEnv* getJNIEnv(void);

// Registers a managed-object plug-in under `rootUri` and returns a new
// instance, or null when none could be allocated.
TZR_MOS_EXPORT void* tzr_mos_createInstance(const char* rootUri);

// Releases `instance` (null is allowed). The plug-in stays registered.
TZR_MOS_EXPORT void tzr_mos_destroyInstance(void* instance);

}  // extern "C"

#endif  // TZR_MOS_H_
