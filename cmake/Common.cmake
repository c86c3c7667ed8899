# Settings every target of the project shares: language level, warnings, sanitizers.
add_library(vantrel_common INTERFACE)
target_compile_features(vantrel_common INTERFACE cxx_std_20)
target_compile_options(vantrel_common INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# VANTREL_SANITIZE: ON (or address) for AddressSanitizer with UndefinedBehaviorSanitizer, thread for
# ThreadSanitizer.
if(VANTREL_SANITIZE STREQUAL "thread")
  set(vantrel_sanitizers -fsanitize=thread)
elseif(VANTREL_SANITIZE)
  set(vantrel_sanitizers -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis under these sanitizers sees uninitialised members in libstdc++'s <regex>.
    target_compile_options(vantrel_common INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()
if(vantrel_sanitizers)
  target_compile_options(vantrel_common INTERFACE ${vantrel_sanitizers} -fno-omit-frame-pointer)
  target_link_options(vantrel_common INTERFACE ${vantrel_sanitizers})
  # Line tables are all a sanitizer's stack trace reads, and -O1 keeps the checked code close to the
  # source: both make these builds far cheaper to compile and link than -O2 -g (they come after the
  # build type's flags, so they win).
  add_compile_options(-O1 -g1)
endif()
# Every build that tests under the sanitizers or fuzzes runs its asserts, whatever the build type.
if(vantrel_sanitizers OR VANTREL_FUZZ)
  add_compile_options(-UNDEBUG)
endif()
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

# vantrel_add_gtest(<name> SOURCES ... LIBS ... [LABELS unit|gui|integration] [ENV VAR=value ...])
# One GoogleTest executable per area; each test case becomes a CTest test.
function(vantrel_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE vantrel_common GTest::gtest GTest::gtest_main ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    VANTREL_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    VANTREL_APP_DIR="${VANTREL_APP_DIR}"
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    # Test discovery flattens a list-valued ENVIRONMENT property, so the variables are set by the
    # executable itself before main instead ("|"-separated; values must not hold "|").
    string(REPLACE ";" "|" env_lines "${T_ENV}")
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TestEnvironment.cpp)
    target_compile_definitions(${name} PRIVATE "VANTREL_TEST_ENV=\"${env_lines}\"")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
