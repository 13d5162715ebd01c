// Runs the JNI glue in a real Java VM started inside the test program,
// with the framework's proxy class on the class path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <string>

#include "durnet_testing.h"
#include "tzr_mos.h"

namespace {

using ::testing::Contains;

// Class path form of the Java class whose native methods the glue registers; createInstance and
// destroyInstance are called on it.
constexpr char kProxyClass[] = "com/oma/framework/mos/TzrMosProxy";

// Starts one VM for the whole test program on first use and keeps it. A failed start leaves null,
// which each SetUp then fails on. The creating thread stays attached, which is why GetEnv in SetUp
// finds an env.
JavaVM* TheVm() {
  static JavaVM* vm = [] {
    std::string class_path = std::string("-Djava.class.path=") + KAVREL_TEST_CLASS_DIR;
    JavaVMOption options[] = {{class_path.data(), nullptr},
                              {const_cast<char*>("-Xcheck:jni"), nullptr}};
    // JNI_FALSE for ignoreUnrecognized: an option the VM does not know makes the start fail rather
    // than pass unnoticed.
    JavaVMInitArgs args{JNI_VERSION_1_8, 2, options, JNI_FALSE};
    JavaVM* created = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&created, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
      created = nullptr;
    }
    return created;
  }();
  return vm;
}

class KavrelJniGlue : public ::testing::Test {
 protected:
  void SetUp() override {
    durnet_testing::Reset();
    vm_ = TheVm();
    ASSERT_NE(vm_, nullptr);
    ASSERT_EQ(vm_->GetEnv(reinterpret_cast<void**>(&env_), JNI_VERSION_1_8), JNI_OK);
  }
  void TearDown() override {
    if (env_ != nullptr) {
      // A Java exception left pending by any call of the test fails the test.
      EXPECT_FALSE(env_->ExceptionCheck());
    }
  }

  jobject NewProxy() {
    jclass cls = env_->FindClass(kProxyClass);
    // AllocObject makes the object without running a constructor, so the proxy needs no Java-side
    // setup.
    jobject proxy = env_->AllocObject(cls);
    env_->DeleteLocalRef(cls);
    return proxy;
  }
  jint Create(jobject proxy, const char* uri) {
    jclass cls = env_->GetObjectClass(proxy);
    jmethodID create = env_->GetMethodID(cls, "createInstance", "(Ljava/lang/String;)I");
    // A null uri is passed as a Java null string, not as an empty one.
    jstring juri = uri != nullptr ? env_->NewStringUTF(uri) : nullptr;
    const jint handle = env_->CallIntMethod(proxy, create, juri);
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(cls);
    return handle;
  }
  void Destroy(jobject proxy, jint handle) {
    jclass cls = env_->GetObjectClass(proxy);
    env_->CallVoidMethod(proxy, env_->GetMethodID(cls, "destroyInstance", "(I)V"), handle);
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(cls);
  }

  JavaVM* vm_ = nullptr;
  JNIEnv* env_ = nullptr;
};

TEST_F(KavrelJniGlue, OnLoadRegistersProxyMethodsForVersion14) {
  // 0x10004 is JNI_VERSION_1_4, the version OnLoad must report.
  EXPECT_EQ(JNI_OnLoad(vm_, nullptr), 0x10004);
  EXPECT_EQ(getJNIEnv(), env_);

  jobject proxy = NewProxy();
  jclass cls = env_->GetObjectClass(proxy);
  env_->CallVoidMethod(proxy, env_->GetMethodID(cls, "initIDs", "()V"));
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_TRUE(durnet_testing::LogLines().empty());
  EXPECT_TRUE(durnet_testing::Events().empty());

  const jint handle = Create(proxy, "./Vendor/Jni");
  EXPECT_GT(handle, 0);
  EXPECT_THAT(durnet_testing::Events(), Contains("durnet: session 1 accepted MO ./Vendor/Jni"));
  const std::size_t live = durnet_testing::LiveBlockCount();
  Destroy(proxy, handle);
  // Destroy frees exactly one block, the instance; the engine-side registration stays live.
  EXPECT_EQ(durnet_testing::LiveBlockCount(), live - 1);
  // The prefix is module 01, the last twenty characters of the source name, and the log point 29
  // padded to five places.
  EXPECT_EQ(durnet_testing::LogLines().back(),
            "[01] rmos/mos/src/tzr_mos.   29: tzr_mos_destroyInstance");
}

TEST_F(KavrelJniGlue, NullRootUriRegistersManagedObjects) {
  ASSERT_EQ(JNI_OnLoad(vm_, nullptr), 0x10004);
  jobject proxy = NewProxy();
  const jint handle = Create(proxy, nullptr);
  EXPECT_GT(handle, 0);
  EXPECT_THAT(durnet_testing::Events(), Contains("durnet: session 1 accepted MO ./ManagedObjects"));
  Destroy(proxy, handle);
}

// Also run under -Xcheck:jni, which stops the VM on a reference deleted
// twice.
TEST_F(KavrelJniGlue, DestroyOfDeadOrUnknownHandleFreesNothing) {
  ASSERT_EQ(JNI_OnLoad(vm_, nullptr), 0x10004);
  jobject proxy = NewProxy();
  const jint handle = Create(proxy, "./Vendor/Jni");
  Destroy(proxy, handle);
  const std::size_t live = durnet_testing::LiveBlockCount();

  // An already destroyed handle, 0, a negative one and one never handed out must each be ignored.
  for (jint dead : {handle, 0, -1, handle + 1000}) Destroy(proxy, dead);

  EXPECT_EQ(durnet_testing::UnknownFrees(), 0u);
  // Nothing was freed, and nothing was freed that was never allocated.
  EXPECT_EQ(durnet_testing::LiveBlockCount(), live);
}

TEST_F(KavrelJniGlue, RegisterNativeMethodsFailsForMissingClassOrMethod) {
  JNINativeMethod method{const_cast<char*>("initIDs"), const_cast<char*>("()V"),
                         reinterpret_cast<void*>(+[](JNIEnv*, jobject) {})};
  // A class that cannot be found gives -1 and registers nothing.
  EXPECT_EQ(jniRegisterNativeMethods(env_, "com/oma/framework/mos/NoSuchProxy", &method, 1), -1);
  EXPECT_TRUE(env_->ExceptionCheck());  // NoClassDefFoundError stays for the caller
  env_->ExceptionClear();

  JNINativeMethod unknown{const_cast<char*>("noSuchMethod"), const_cast<char*>("()V"),
                          method.fnPtr};
  // A method the class does not declare also gives -1; RegisterNatives leaves a NoSuchMethodError
  // pending, cleared here for TearDown.
  EXPECT_EQ(jniRegisterNativeMethods(env_, kProxyClass, &unknown, 1), -1);
  env_->ExceptionClear();
}

TEST_F(KavrelJniGlue, ThrowExceptionThrowsNamedClassWithMessage) {
  // 0 means the exception was thrown; it stays pending until it is taken below.
  EXPECT_EQ(jniThrowException(env_, "java/lang/IllegalStateException", "no engine"), 0);
  jthrowable thrown = env_->ExceptionOccurred();
  ASSERT_NE(thrown, nullptr);
  env_->ExceptionClear();
  jclass expected = env_->FindClass("java/lang/IllegalStateException");
  EXPECT_TRUE(env_->IsInstanceOf(thrown, expected));
  jclass throwable = env_->FindClass("java/lang/Throwable");
  auto message = static_cast<jstring>(env_->CallObjectMethod(
      thrown, env_->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;")));
  ASSERT_FALSE(env_->ExceptionCheck());
  const char* text = env_->GetStringUTFChars(message, nullptr);
  EXPECT_STREQ(text, "no engine");
  env_->ReleaseStringUTFChars(message, text);

  // A class name that cannot be found gives -1; whatever is left pending is cleared so TearDown's
  // check passes.
  EXPECT_EQ(jniThrowException(env_, "java/lang/NoSuchThrowable", "x"), -1);
  env_->ExceptionClear();
}

}  // namespace
