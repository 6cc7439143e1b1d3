# One static library per source folder (sw_<unit>), one GoogleTest binary per test folder.
# Sources are globbed so that a unit can grow without touching the top-level files.

function(stratoweft_unit name)
  cmake_parse_arguments(U "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  foreach(ex IN LISTS U_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(srcs)
    add_library(sw_${name} STATIC ${srcs})
    target_include_directories(sw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sw_${name} PUBLIC ${U_DEPS})
  else()
    add_library(sw_${name} INTERFACE)
    target_include_directories(sw_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sw_${name} INTERFACE ${U_DEPS})
  endif()
endfunction()

# stratoweft_test(<unit> DEPS ... [LABELS ...]): tests/unit/<unit>/*.cc into <unit>_test.
function(stratoweft_test name)
  cmake_parse_arguments(T "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_test ${srcs})
  target_link_libraries(${name}_test PRIVATE ${T_DEPS} sw_test_support GTest::gmock GTest::gtest
                                             GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name}_test)
  set_tests_properties(${name} PROPERTIES LABELS "unit;${T_LABELS}"
    ENVIRONMENT "STRATOWEFT_SOURCE_DIR=${PROJECT_SOURCE_DIR};STRATOWEFT_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
