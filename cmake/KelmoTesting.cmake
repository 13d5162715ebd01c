# Helpers shared by the components' CMake files for their tests.
#
# kelmo_add_unit_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LOCK <resource>])
#   Builds a GoogleTest program into <build>/test-bin and registers its cases
#   with CTest. Test programs stay out of bin/, which holds the shipped
#   programs and the tools people run (caffe, make_demo_device, score_model,
#   bench_caffe, bench_cycle); test-bin/ holds the tests, the test builds of
#   programs and bench_extraction. LOCK names a CTest
#   resource lock for tests that use the shared DEVICE_ROOT tree.
if(KELMO_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

set(KELMO_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/test-bin)

function(kelmo_add_unit_test)
  if(NOT KELMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KELMO_TEST_BIN_DIR})
  set(props "")
  if(T_LOCK)
    set(props PROPERTIES RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR} ${props})
endfunction()
