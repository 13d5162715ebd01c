# Checks the export table and dependencies of libkavrel.so.
#   cmake -DLIBRARY=<path> -DNM=<nm> -DREADELF=<readelf> -P check_exports.cmake
set(expected
  JNI_OnLoad getJNIEnv jniRegisterNativeMethods jniThrowException
  omadm_mos_plugin_register register_tzr_mos_jniContext
  tzr_mos_createInstance tzr_mos_destroyInstance)

execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
list(SORT symbols)
list(SORT expected)
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "exported symbols:\n  ${symbols}\nexpected:\n  ${expected}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "NEEDED\\)[^\n]*\\[libdurnet\\.so\\]")
  message(FATAL_ERROR "libkavrel.so does not depend on libdurnet.so:\n${dynamic}")
endif()
if(NOT dynamic MATCHES "SONAME\\)[^\n]*\\[libkavrel\\.so\\]")
  message(FATAL_ERROR "libkavrel.so has no soname libkavrel.so:\n${dynamic}")
endif()
if(dynamic MATCHES "NEEDED\\)[^\n]*\\[liblog\\.")
  message(FATAL_ERROR "libkavrel.so logs through the engine only; it must not need liblog:\n${dynamic}")
endif()
if(dynamic MATCHES "libjvm")
  message(FATAL_ERROR "libkavrel.so must not depend on the Java VM:\n${dynamic}")
endif()
message(STATUS "libkavrel.so exports exactly: ${symbols}")
