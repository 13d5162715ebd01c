# cmake -DWORK_DIR=<dir> -DPROPERTIES_DIR=<compat/properties> -P product_configure_test.cmake
#
# Configures the property library's choice on a host without the
# platform's libcutils (its lookups are pointed at nothing): a product
# configure (no tests, empty DEVICE_ROOT) must fail and say why, a
# configure with a scratch DEVICE_ROOT must take the stand-in.
function(configure_case name expect_ok expect_text)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${PROPERTIES_DIR}/testing -B ${dir}
            -DKELMO_PROPERTIES_DIR=${PROPERTIES_DIR} -DKELMO_BUILD_TESTS=OFF
            -DCUTILS_INCLUDE_DIR=CUTILS_INCLUDE_DIR-NOTFOUND
            -DCUTILS_LIBRARY=CUTILS_LIBRARY-NOTFOUND
            -DCMAKE_FIND_ROOT_PATH=${dir}/nowhere -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
            -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(ok FALSE)
  if(result EQUAL 0)
    set(ok TRUE)
  endif()
  if(NOT ok STREQUAL expect_ok)
    message(FATAL_ERROR "${name}: configure ended with ${result}, expected success ${expect_ok}\n${out}${err}")
  endif()
  string(FIND "${out}${err}" "${expect_text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: no \"${expect_text}\" in\n${out}${err}")
  endif()
  message(STATUS "${name}: as expected")
endfunction()

configure_case(product FALSE "never the host stand-in" -DDEVICE_ROOT=)
configure_case(host_device_root TRUE "file-backed stand-in" -DDEVICE_ROOT=${WORK_DIR}/device)
configure_case(explicit_standin TRUE "file-backed stand-in" -DDEVICE_ROOT= -DKELMO_PROPERTY_STANDIN=ON)
