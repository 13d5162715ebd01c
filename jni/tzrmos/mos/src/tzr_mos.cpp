// Instance functions and the JNI glue of the managed-object plug-in.
#include "tzr_mos.h"

#include <iterator>

#include "tzr/tzr_engine.h"
#include "tzr_mos_handles.h"
#include "tzr_mos_log.h"
#include "tzr_mos_plugin.h"

namespace {

constexpr char kSource[] = "jni/tzrmos/mos/src/tzr_mos";
// Log point numbers, printed where the prefix has the line field. They are
// fixed for good: readers of device logs match lines on them, so they do
// not follow where the statements sit in this file.
constexpr unsigned kCreateLogPoint = 18;
constexpr unsigned kDestroyLogPoint = 29;

constexpr jint kJniVersion = JNI_VERSION_1_4;
constexpr char kProxyClass[] = "com/oma/framework/mos/TzrMosProxy";

// Process-wide state. The library takes no locks: concurrent creates and
// destroys from Java are not supported.
JavaVM* g_vm = nullptr;
// Global reference to the Java object that last called create.
jobject g_caller = nullptr;

tzr_mos::InstanceTable& instances() {
  static tzr_mos::InstanceTable table;
  return table;
}

void replace_caller(JNIEnv* env, jobject caller) {
  jobject reference = env->NewGlobalRef(caller);
  if (g_caller != nullptr) env->DeleteGlobalRef(g_caller);
  g_caller = reference;
}

// The slot is emptied so that a later destroy cannot delete the same
// reference twice.
void release_caller(JNIEnv* env) {
  if (g_caller == nullptr) return;
  env->DeleteGlobalRef(g_caller);
  g_caller = nullptr;
}

void JNICALL native_init_ids(JNIEnv* /*env*/, jobject /*caller*/) {}

// The root URI's characters are not released: the engine may keep the
// pointer for the registration, which lasts as long as the process.
jint JNICALL native_create_instance(JNIEnv* env, jobject caller, jstring root_uri) {
  const char* uri = nullptr;
  if (root_uri != nullptr) {
    uri = env->GetStringUTFChars(root_uri, nullptr);
    if (uri == nullptr) return 0;  // OutOfMemoryError is pending
  }
  void* instance = tzr_mos_createInstance(uri);
  replace_caller(env, caller);
  return tzr_mos::hand_out_handle(instances(), instance);
}

// A handle that names no live instance (0, unknown, already destroyed)
// names the null instance, so nothing is freed for it.
void JNICALL native_destroy_instance(JNIEnv* env, jobject /*caller*/, jint handle) {
  tzr_mos_destroyInstance(instances().take(handle));
  release_caller(env);
}

JNINativeMethod proxy_method(const char* name, const char* signature, void* function) {
  return {const_cast<char*>(name), const_cast<char*>(signature), function};
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  g_vm = vm;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK) return -1;
  if (register_tzr_mos_jniContext(env) != 0) return -1;
  return kJniVersion;
}

int register_tzr_mos_jniContext(JNIEnv* env) {
  const JNINativeMethod methods[] = {
      proxy_method("initIDs", "()V", reinterpret_cast<void*>(native_init_ids)),
      proxy_method("createInstance", "(Ljava/lang/String;)I",
                   reinterpret_cast<void*>(native_create_instance)),
      proxy_method("destroyInstance", "(I)V", reinterpret_cast<void*>(native_destroy_instance)),
  };
  return jniRegisterNativeMethods(env, kProxyClass, methods, static_cast<int>(std::size(methods)));
}

int jniRegisterNativeMethods(JNIEnv* env, const char* className, const JNINativeMethod* methods,
                             int count) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return -1;
  const jint result = env->RegisterNatives(cls, methods, count);
  env->DeleteLocalRef(cls);
  return result < 0 ? -1 : 0;
}

int jniThrowException(JNIEnv* env, const char* className, const char* message) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return -1;
  const jint result = env->ThrowNew(cls, message);
  env->DeleteLocalRef(cls);
  return result == 0 ? 0 : -1;
}

JNIEnv* getJNIEnv(void) {
  if (g_vm == nullptr) return nullptr;
  JNIEnv* env = nullptr;
  if (g_vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion) != JNI_OK) return nullptr;
  return env;
}

void* tzr_mos_createInstance(const char* rootUri) {
  void* instance = tzr_pl_malloc(0);
  tzr_mos::log_line(kSource, kCreateLogPoint, "tzr_mos_createInstance: inMosRootURI= %s",
                    rootUri != nullptr ? rootUri : "(null)");
  omadm_mos_plugin_register(rootUri);
  return instance;
}

void tzr_mos_destroyInstance(void* instance) {
  if (instance != nullptr) tzr_pl_free(instance);
  tzr_mos::log_line(kSource, kDestroyLogPoint, "tzr_mos_destroyInstance");
}

}  // extern "C"
