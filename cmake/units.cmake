# One static library per source folder (sw_<unit>), one GoogleTest binary per test folder.
# Sources are globbed so that a unit can grow without touching the top-level files.

# The sanitizer and fuzz presets compile each source folder as a few large translation units:
# every folder includes the same heavy headers (fmt, CLI11, the standard library), and under the
# sanitizers parsing and instrumenting them once per unit instead of once per file is most of the
# saving. The release and dev builds keep one unit per file, so each file still compiles alone.
option(STRATOWEFT_UNITY_SOURCES "Compile the source folders as unity builds" OFF)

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
    if(STRATOWEFT_UNITY_SOURCES)
      set_target_properties(sw_${name} PROPERTIES UNITY_BUILD ON)
      # A class of a .cc file may hold a type of that file's anonymous namespace; GCC warns about
      # it once the file is included into a unit, as it would for a header, where it is a risk.
      target_compile_options(sw_${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  else()
    add_library(sw_${name} INTERFACE)
    target_include_directories(sw_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(sw_${name} INTERFACE ${U_DEPS})
  endif()
endfunction()

# Every test gets a time limit, so that one hang fails that test instead of using up the whole
# run. Generous enough for the ThreadSanitizer build on a busy two-core machine.
set(STRATOWEFT_TEST_TIMEOUT 600 CACHE STRING "Seconds before ctest stops a test as hung")

# Test folders whose code runs threads or children concurrently: their tests also run under
# ThreadSanitizer (label tsan). A new test folder of such a unit needs nothing else.
set(STRATOWEFT_CONCURRENT_UNITS sync dag preflight execute changes logs console pipeline app e2e)

# The build target `tsan_tests` builds exactly what the tsan-labelled tests need, so that the
# ThreadSanitizer build compiles nothing else.
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()

# stratoweft_add_test(<test> <target> [ARGS ...] [LABELS ...] [COST n]): one ctest test running
# <target>, labelled by its folder (unit name or e2e), with the common environment and limit.
function(stratoweft_add_test test target)
  cmake_parse_arguments(T "" "UNIT;COST" "ARGS;LABELS" ${ARGN})
  add_test(NAME ${test} COMMAND ${target} ${T_ARGS})
  set(labels ${T_LABELS})
  if(T_UNIT IN_LIST STRATOWEFT_CONCURRENT_UNITS)
    list(APPEND labels tsan)
    add_dependencies(tsan_tests ${target})
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT ${STRATOWEFT_TEST_TIMEOUT}
    ENVIRONMENT "STRATOWEFT_SOURCE_DIR=${PROJECT_SOURCE_DIR};STRATOWEFT_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(T_COST)
    set_tests_properties(${test} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# The sanitizer presets compile each test folder as a few large translation units: the headers
# (GoogleTest, the program's templates) are then parsed once per unit instead of once per file.
option(STRATOWEFT_UNITY_TESTS "Compile the test folders as unity builds" OFF)

# stratoweft_test(<unit> DEPS ... [NO_UNITY]): tests/unit/<unit>/*.cc into <unit>_test.
function(stratoweft_test name)
  cmake_parse_arguments(T "NO_UNITY" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_test ${srcs})
  target_link_libraries(${name}_test PRIVATE ${T_DEPS} sw_test_support sw_test_main GTest::gmock
                                             GTest::gtest)
  if(STRATOWEFT_UNITY_TESTS AND NOT T_NO_UNITY)
    set_target_properties(${name}_test PROPERTIES UNITY_BUILD ON)
  endif()
  stratoweft_add_test(${name} ${name}_test UNIT ${name} LABELS unit)
endfunction()
